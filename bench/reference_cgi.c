/* The reference for the start-up benchmark: the smallest CGI program that
   answers with a fixed page, the same bytes the engine copies from its file. */
#include <stdio.h>

int main(void) {
    fputs("Content-type: text/html\n\n<html><body><p>Plain page served for the benchmark.</p></body></html>\n", stdout);
    return 0;
}

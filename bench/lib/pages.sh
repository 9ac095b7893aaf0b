# Sourced by the bench scripts: the pages they measure.

# write_twenty_tag_page FILE: one hundred lines, eighty of page text and
# twenty tags (assignments, conditions, loops, cases).
write_twenty_tag_page() {
  local -a tags
  local tag line
  {
    printf '<!DOCTYPE html>\n<html lang="en">\n<head><title>Twenty tags</title></head>\n<body>\n'
    tags=(
      '<kivSet title = "Report">' '<kivSet rows = 3>' '<kivSet mode = "#cgi.request_method#">' '<kivSet shown = 0>'
      '<kivIf #mode eq "GET"#><p>full</p><kivElse><p>short</p></kivIf>'
      '<kivFor i = 1 to 3><li>item</li></kivFor>'
      '<kivSelectCase #rows#><kivCase 2>two<kivCase 3>three<kivCaseElse>many</kivSelectCase>'
      '<kivIf #rows gt 2#><p>many rows</p></kivIf>'
      '<kivSet shown = #shown + 1#>' '<kivIf #shown eq 1#><p>once</p><kivElse><p>again</p></kivIf>'
      '<kivFor j = 1 to 2><span>cell</span></kivFor>' '<kivSet footer = "#title# footer">'
      '<kivIf #title eq "Report"#><h2>Report</h2></kivIf>' '<kivSet total = #rows * 2#>'
      '<kivSelectCase #mode#><kivCase get>G<kivCaseElse>P</kivSelectCase>'
      '<kivIf #total gt 5#><p>big</p><kivElse><p>small</p></kivIf>'
      '<kivFor k = 1 to 2><em>x</em></kivFor>' '<kivSet done = 1>'
      '<kivIf #done eq 1#><p>done</p></kivIf>' '<kivVarExistCheck On>'
    )
    line=5
    for tag in "${tags[@]}"; do
      for _ in 1 2 3; do
        printf '<p>Line %d of the page: ordinary text of a template, copied as it stands.</p>\n' "$line"
        line=$((line + 1))
      done
      printf '%s\n' "$tag"
      line=$((line + 1))
    done
    while [ "$line" -le 98 ]; do
      printf '<p>Line %d of the page: ordinary text of a template, copied as it stands.</p>\n' "$line"
      line=$((line + 1))
    done
    printf '</body>\n</html>\n'
  } > "$1"
}

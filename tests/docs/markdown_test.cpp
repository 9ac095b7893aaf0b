// The reference's Markdown shows its examples by marker, so that text, files
// and engine cannot drift apart:
//
//   <!-- example: tags/kivFor -->     followed by one fenced block per file of
//                                     the example (template, .query, .post,
//                                     output, in that order), prose between
//                                     them allowed;
//   <!-- file: site/shop.sql -->      followed by one fenced block.
//
// Each block must hold exactly the file's text, and every example must be
// shown somewhere.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "docs_site.h"
#include "example_files.h"

namespace kivora::test {
namespace {

struct Marker {
    std::string kind;  // "example" or "file"
    std::string name;
    std::vector<std::string> blocks;  // the fenced blocks behind it, up to the next marker
    int line = 0;
};

bool parse_marker(const std::string& line, Marker& marker) {
    for (const char* kind : {"example", "file"}) {
        const std::string open = std::string("<!-- ") + kind + ": ";
        if (!line.starts_with(open) || !line.ends_with(" -->")) continue;
        marker.kind = kind;
        marker.name = line.substr(open.size(), line.size() - open.size() - 4);
        return true;
    }
    return false;
}

// The markers of a Markdown text with the fenced blocks that follow each.
std::vector<Marker> read_markers(const std::string& text) {
    std::vector<Marker> markers;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    bool in_block = false;
    std::string block;
    while (std::getline(in, line)) {
        ++number;
        if (in_block) {
            if (line.starts_with("```")) {
                in_block = false;
                if (!markers.empty()) markers.back().blocks.push_back(block);
            } else {
                block += line + "\n";
            }
            continue;
        }
        if (line.starts_with("```")) {
            in_block = true;
            block.clear();
            continue;
        }
        Marker marker;
        if (parse_marker(line, marker)) {
            marker.line = number;
            markers.push_back(marker);
        }
    }
    return markers;
}

// A file's text as a fenced block shows it: ending in a line end.
std::string as_block(std::string text) {
    if (!text.empty() && text.back() != '\n') text += '\n';
    return text;
}

std::vector<std::filesystem::path> markdown_files() {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(KIVORA_SOURCE_DIR) / "docs"))
        if (entry.is_regular_file() && entry.path().extension() == ".md") files.push_back(entry.path());
    return files;
}

void check_blocks(const std::string& where, const std::vector<std::filesystem::path>& files,
                  const std::vector<std::string>& blocks) {
    ASSERT_GE(blocks.size(), files.size()) << where << ": expected " << files.size() << " fenced blocks";
    for (std::size_t i = 0; i < files.size(); ++i) {
        ASSERT_TRUE(std::filesystem::exists(files[i])) << where << ": no file " << files[i];
        EXPECT_EQ(blocks[i], as_block(read_file(files[i]))) << where << ": block " << i + 1 << " differs from "
                                                            << files[i];
    }
}

TEST(DocsMarkdown, EveryShownExampleEqualsItsFiles) {
    const std::vector<std::filesystem::path> markdown = markdown_files();
    ASSERT_FALSE(markdown.empty());
    std::set<std::string> shown;
    for (const auto& path : markdown) {
        for (const Marker& marker : read_markers(read_file(path))) {
            const std::string where = path.filename().string() + ":" + std::to_string(marker.line);
            std::vector<std::filesystem::path> files;
            if (marker.kind == "file") {
                files.push_back(docs_examples_dir() / marker.name);
            } else {
                const Example example{marker.name};
                ASSERT_TRUE(example.has(".kvt")) << where << ": no example " << marker.name;
                for (const std::string& extension : shown_extensions(example)) files.push_back(example.file(extension));
                shown.insert(marker.name);
            }
            check_blocks(where, files, marker.blocks);
        }
    }
    for (const Example& example : all_examples())
        EXPECT_TRUE(shown.count(example.name)) << example.name << " is shown in no page of docs/";
}

TEST(DocsMarkdown, MarkersAreFound) {
    const std::vector<Marker> markers = read_markers(
        "text\n<!-- example: tags/kivFor -->\n\n```html\n<a>\n```\nOutput:\n```\nb\n\n```\n"
        "<!-- file: site/x.ini -->\n```ini\n[S]\n```\n");
    ASSERT_EQ(markers.size(), 2u);
    EXPECT_EQ(markers[0].kind, "example");
    EXPECT_EQ(markers[0].name, "tags/kivFor");
    EXPECT_EQ(markers[0].blocks, (std::vector<std::string>{"<a>\n", "b\n\n"}));
    EXPECT_EQ(markers[1].kind, "file");
    EXPECT_EQ(markers[1].blocks, (std::vector<std::string>{"[S]\n"}));
}

}  // namespace
}  // namespace kivora::test

// Template names to file paths, directories and rights.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/config.h"
#include "engine/core/engine.h"
#include "engine/template/template_path.h"
#include "engine/template/variables.h"

namespace kivora {
namespace {

class TemplatePathTest : public ::testing::Test {
protected:
    // The configuration is global, so it is reset after every test to keep mappings and script
    // lists from leaking into the next one.
    void TearDown() override { mutable_config() = ServerConfig{}; }

    // The two lists are parallel: the i-th logical path maps to the i-th physical directory.
    void map(std::vector<std::string> logical, std::vector<std::string> physical) {
        mutable_config().tmp_logical_paths = std::move(logical);
        mutable_config().tmp_physical_paths = std::move(physical);
    }

    // resolve_template_path sets CurTemplateName__ when a logical path matches.
    std::string current_template_name() {
        std::string value;
        return get_variable(engine, "CurTemplateName__", 0, value, 1024) ? value : "<undefined>";
    }

    Engine engine;
};

TEST_F(TemplatePathTest, LongestLogicalPathWinsAndGivesTheExtension) {
    // "" matches every name, and "\\ap" is shorter than "\\app", so it loses. For
    // "/APP/admin/list", "\\app\\admin" is the longest match, ignoring case and treating "/" as
    // "\\"; "/adm" plus "/list" plus ".kvt" gives "/adm/list.kvt".
    map({"\\app", "\\app\\admin", "\\doc", "", "\\ap"}, {"/site/app", "/adm", "/docs", "/root", "/first"});
    struct Case {
        const char* name;
        const char* path;
    };
    const std::vector<Case> cases = {
        {"/APP/admin/list", "/adm/list.kvt"},
        {"\\app\\x.htm", "/site/app/x.htm"},
        {"app/x", "/site/app/x.kvt"},
        {"/docs/x", "/docss/x.kvt"},  // no check that a match ends at a separator
        {"/other/y", "/root/other/y.kvt"},
        {"/site.d/page", "/root/site.d/page"},  // a "." anywhere after the first character keeps the name
        {"/app/../../etc/passwd", ""},           // nothing outside the mapped directory
        {"/app/a/..x/b", "/site/app/a/..x/b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(resolve_template_path(engine, c.name), c.path) << c.name;
        // An empty expected path means the name was refused, so CurTemplateName__ is not checked
        // for it.
        if (*c.path) {
            EXPECT_EQ(current_template_name(), c.path);
        }
    }
}

TEST_F(TemplatePathTest, UnmatchedNamesStayAndReferencesExpand) {
    map({"\\app"}, {"/site/app"});
    // A name that matches no logical path gets its backslashes turned into "/" and no extension.
    EXPECT_EQ(resolve_template_path(engine, "\\other\\y"), "/other/y");
    set_variable(engine, "dir", "app", 0);
    // The reference #dir# is replaced before matching, so the name matches "\\app".
    EXPECT_EQ(resolve_template_path(engine, "#dir#/page"), "/site/app/page.kvt");
}

TEST_F(TemplatePathTest, WithoutLogicalPathsTheNameIsThePath) {
    EXPECT_EQ(resolve_template_path(engine, "a/b"), "a/b");
    // With no logical paths at all, CurTemplateName__ is not set.
    EXPECT_EQ(current_template_name(), "<undefined>");
}

TEST_F(TemplatePathTest, TemplateDirectory) {
    struct Case {
        const char* path;
        const char* dir;
    };
    // The directory is everything before the last separator. Backslashes become "/" and doubled
    // separators collapse, a lone root stays "/", a bare name gives "", and a drive prefix "c:" is
    // kept.
    for (const Case& c : std::vector<Case>{{"/a/b/c.kvt", "/a/b"},
                                           {"a\\b\\c.kvt", "a/b"},
                                           {"//a//b.kvt", "/a"},
                                           {"/x.kvt", "/"},
                                           {"c.kvt", ""},
                                           {"c:x.kvt", "c:"}}) {
        compute_template_dir(engine, c.path);
        EXPECT_EQ(engine.template_dir, c.dir) << c.path;
    }
}

TEST_F(TemplatePathTest, UntrustedScriptsGetTheirMask) {
    // Listed scripts match regardless of case and of "/" versus "\\", and receive exactly the
    // rights in their mask. A script not on the list gets all rights, and a mask of 0 grants none.
    mutable_config().untrusted_scripts = {{"\\app\\guest.kvt", kAllowFileRead | kAllowDatabase},
                                          {"\\app\\none.kvt", 0}};
    apply_script_permissions(engine, "/app/GUEST.kvt");
    EXPECT_TRUE(engine.permit_file_read);
    EXPECT_FALSE(engine.permit_file_write);
    EXPECT_TRUE(engine.permit_database);
    EXPECT_FALSE(engine.permit_run);
    EXPECT_FALSE(engine.permit_mail);

    apply_script_permissions(engine, "app/other.kvt");
    EXPECT_TRUE(engine.permit_file_write && engine.permit_run && engine.permit_mail);

    apply_script_permissions(engine, "\\app\\none.kvt");
    EXPECT_FALSE(engine.permit_file_read || engine.permit_database);
}

}  // namespace
}  // namespace kivora

// Every command that the README and the user guide show, run as the text
// says: from the repository's root (a scratch folder whose entries link to
// the source tree's, so that what the commands write stays out of it), with
// the built pulx and pulx-sim first on PATH, as `scripts/demo --install`
// puts them. A command that cannot run here is skipped with the reason its
// page gives.
#include "doc_pages.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

// How GoogleTest names a command in its listing and messages.
void PrintTo(const DOC_COMMAND& command, std::ostream* out)
{
    *out << command.Page << ":" << command.Line;
}

namespace {

const char* const kPages[] = {"README.md", "docs/user-guide.md"};

// A generous bound on one command: the longest plays a few tens of seconds
// of real time.
constexpr int kCommandTimeoutMs = 600000;

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

DOC_SCAN ScanPages()
{
    DOC_SCAN all;
    for (const char* page : kPages) {
        const fs::path path = fs::path(PULX_DOCS_SOURCE_DIR) / page;
        if (!fs::exists(path)) {
            all.Errors.push_back(path.string() + " does not exist");
            continue;
        }
        DOC_SCAN scan = ScanDocPage(page, ReadText(path));
        all.Commands.insert(all.Commands.end(), scan.Commands.begin(), scan.Commands.end());
        all.Errors.insert(all.Errors.end(), scan.Errors.begin(), scan.Errors.end());
    }
    return all;
}

// The repository's root as a newcomer sees it after scripts/demo: its
// entries, and an empty build folder instead of the build folders.
class CRootCopy {
public:
    CRootCopy()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/pulx-docs.XXXXXX";
        if (mkdtemp(&pattern[0]) == nullptr) {
            return;
        }
        m_Path = pattern;
        for (const fs::directory_entry& entry : fs::directory_iterator(PULX_DOCS_SOURCE_DIR)) {
            const std::string name = entry.path().filename().string();
            if (name != ".git" && name.compare(0, 5, "build") != 0) {
                fs::create_symlink(entry.path(), fs::path(m_Path) / name);
            }
        }
        fs::create_directory(fs::path(m_Path) / "build");
    }
    ~CRootCopy()
    {
        std::error_code ignored;
        if (!m_Path.empty()) {
            fs::remove_all(m_Path, ignored); // removes the links, not what they lead to
        }
    }
    CRootCopy(const CRootCopy&) = delete;
    CRootCopy& operator=(const CRootCopy&) = delete;
    const std::string& Path() const { return m_Path; }

private:
    std::string m_Path;
};

std::vector<std::string> CommandEnvironment(const std::string& root)
{
    const char* path = std::getenv("PATH");
    return {std::string("PATH=") + PULX_DOCS_TOOL_DIR + ":" + PULX_DOCS_SIM_DIR + ":" + (path ? path : "/usr/bin:/bin"),
            "HOME=" + root, "XDG_CACHE_HOME=" + root + "/.cache"};
}

std::string TestName(const testing::TestParamInfo<DOC_COMMAND>& info)
{
    std::string name = info.param.Page == "README.md" ? "readme" : "guide";
    name += "_" + std::to_string(info.param.Line) + "_";
    for (char c : info.param.Command) {
        if (name.size() > 60) {
            break;
        }
        if (std::isalnum(static_cast<unsigned char>(c))) {
            name += c;
        } else if (name.back() != '_') {
            name += '_';
        }
    }
    while (name.back() == '_') {
        name.pop_back();
    }
    return name;
}

class DocCommand : public testing::TestWithParam<DOC_COMMAND> {};

TEST_P(DocCommand, RunsAsThePageSays)
{
    const DOC_COMMAND& command = GetParam();
    if (!command.NotInCi.empty()) {
        GTEST_SKIP() << command.Page << " line " << command.Line << ": `" << command.Command
                     << "` is not run in CI: " << command.NotInCi;
    }
    CRootCopy root;
    ASSERT_FALSE(root.Path().empty());
    const std::string problems = CheckDocCommand(command, root.Path(), CommandEnvironment(root.Path()),
                                                 kCommandTimeoutMs);
    EXPECT_TRUE(problems.empty()) << problems;
}

INSTANTIATE_TEST_SUITE_P(Pages, DocCommand, testing::ValuesIn(ScanPages().Commands), TestName);

TEST(DocPages, EveryShownCommandBlockIsMarkedAndEveryMarkReads)
{
    const DOC_SCAN scan = ScanPages();
    for (const std::string& error : scan.Errors) {
        ADD_FAILURE() << error;
    }
    EXPECT_FALSE(scan.Commands.empty());
}

// The checker itself, on a page of three lines: a quoted line or a path
// changed by one character makes the command fail.
TEST(DocPages, AChangedQuotedLineOrPathFails)
{
    struct CASE {
        const char* What;
        const char* Page;
        bool Passes;
    };
    const CASE cases[] = {
        {"as the guide has it",
         "<!-- docs-test: run -->\n\n    $ pulx sigamp tests/data/wfdb/100\n    0\tMLII\t293.31111\t1.46656 mV\n",
         true},
        {"a quoted figure changed",
         "<!-- docs-test: run -->\n\n    $ pulx sigamp tests/data/wfdb/100\n    0\tMLII\t293.31111\t1.46657 mV\n",
         false},
        {"a path changed",
         "<!-- docs-test: run -->\n\n    $ pulx sigamp tests/data/wfdb/10\n    ...\n", false},
        {"a quoted line with a part left out",
         "<!-- docs-test: run -->\n\n    $ pulx sigamp tests/data/wfdb/100\n    100: peak to peak ... trimmed mean\n",
         true},
    };
    CRootCopy root;
    ASSERT_FALSE(root.Path().empty());
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.What);
        const DOC_SCAN scan = ScanDocPage("page.md", c.Page);
        ASSERT_EQ(scan.Errors, std::vector<std::string>());
        ASSERT_EQ(scan.Commands.size(), 1u);
        const std::string problems = CheckDocCommand(scan.Commands[0], root.Path(), CommandEnvironment(root.Path()),
                                                     kCommandTimeoutMs);
        EXPECT_EQ(problems.empty(), c.Passes) << problems;
    }
}

TEST(DocPages, MarksThatDoNotReadAreNamed)
{
    struct CASE {
        const char* Page;
        const char* Error;
    };
    const CASE cases[] = {
        {"text\n\n    $ pulx list\n", "page.md line 3: a command in a code block without a docs-test mark: $ pulx list"},
        {"<!-- docs-test: run\nexit one -->\n\n    pulx list\n", "page.md line 2: 'exit one' is no part of a mark"},
        {"<!-- docs-test: not in CI: -->\n\n    pulx list\n", "page.md line 1: 'not in CI:' without the reason"},
        {"<!-- docs-test: run -->\n\nno block\n", "page.md line 1: the docs-test mark is not followed by a code block"},
        {"<!-- docs-test: run\n\n    pulx list\n", "page.md line 1: the docs-test mark is not closed with -->"},
    };
    for (const CASE& c : cases) {
        const DOC_SCAN scan = ScanDocPage("page.md", c.Page);
        bool named = false;
        for (const std::string& error : scan.Errors) {
            named = named || error.compare(0, std::strlen(c.Error), c.Error) == 0;
        }
        EXPECT_TRUE(named) << c.Page << "\n" << testing::PrintToString(scan.Errors);
    }
}

TEST(DocPages, QuotedLinesMatchWholeLinesWithTheirGaps)
{
    EXPECT_TRUE(QuotedLineMatches("wrote 100.png", "wrote 100.png"));
    EXPECT_FALSE(QuotedLineMatches("wrote 100.png", "wrote 100.png and more"));
    EXPECT_TRUE(QuotedLineMatches("rate ... Hz ... : ok", "rate 999.9 Hz (asked 1000 Hz) : ok"));
    EXPECT_FALSE(QuotedLineMatches("rate ... Hz ... : ok", "rate 999.9 Hz : failed"));
    EXPECT_FALSE(QuotedLineMatches("a...a", "a"));
}

} // namespace

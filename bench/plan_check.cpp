// `pulx run PLAN --check` on plans built to nest without end: one dotted key
// of 100000 and of 30000 parts (200 and 60 KB) and 30000 nested inline
// tables. Each is refused by the nesting count before toml11 builds a value;
// the figure is the whole process, start-up included, as a user waits for it.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "../tests/unit/wfdb/toolkit_files.h"

namespace {

std::string DottedPlan(int parts)
{
    std::string text = "[[step]]\nsource = \"atlas:CAL20000\"\na";
    for (int i = 1; i < parts; ++i) {
        text += ".a";
    }
    return text + " = 1\n";
}

std::string InlinePlan(int levels)
{
    std::string text = "[[step]]\nsource = \"atlas:CAL20000\"\nx = ";
    for (int i = 0; i < levels; ++i) {
        text += "{a=";
    }
    text += "1";
    for (int i = 0; i < levels; ++i) {
        text += "}";
    }
    return text + "\n";
}

// The exit status of `pulx run FILE --check`, its output thrown away.
int CheckPlan(const std::string& file)
{
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execl(PULX_TOOL_PATH, "pulx", "run", file.c_str(), "--check", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

void BM_CheckDeepPlan(benchmark::State& state, const std::string& text)
{
    CTempFolder folder;
    const std::string file = folder.Write("deep.toml", text);
    int status = 0;
    for (auto _ : state) {
        status = CheckPlan(file);
    }
    if (status != 1) {
        const std::string why = "the plan was not refused (exit status " + std::to_string(status) + ")";
        state.SkipWithError(why.c_str());
    }
    state.counters["plan_KB"] = double(text.size()) / 1024;
}

BENCHMARK_CAPTURE(BM_CheckDeepPlan, dotted_100000, DottedPlan(100000))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CheckDeepPlan, dotted_30000, DottedPlan(30000))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CheckDeepPlan, inline_30000, InlinePlan(30000))->Unit(benchmark::kMillisecond);

} // namespace

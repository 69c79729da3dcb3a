// Noise-test loading through a private temporary record.
#include "loaders/noise_test.h"

// The Windows deliverable carries no noise-test loading.
#if !defined(_WIN32)

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/output.h"
#include "engine/record.h"
#include "engine/sync.h"
#include "loaders/mit.h"
#include "platform/file_util.h"
#include "wfdb/nst.h"

namespace {

// A folder of its own under the temporary directory, removed with its
// contents when the guard goes.
class CPrivateFolder {
public:
    CPrivateFolder()
    {
        char directory[PULX_PATH_SIZE];
        const unsigned int length = GetTempPath(sizeof directory, directory);
        if (length == 0 || length >= sizeof directory) {
            return;
        }
        std::string pattern = std::string(directory) + "/pulxXXXXXX";
        // mkdtemp makes the folder with mode 0700: no other user can put a
        // file or link in it.
        if (mkdtemp(&pattern[0]) != nullptr) {
            m_path = pattern;
        }
    }

    ~CPrivateFolder()
    {
        if (m_path.empty()) {
            return;
        }
        DIR* folder = opendir(m_path.c_str());
        if (folder != nullptr) {
            while (const struct dirent* entry = readdir(folder)) {
                if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
                    unlink((m_path + "/" + entry->d_name).c_str());
                }
            }
            closedir(folder);
        }
        rmdir(m_path.c_str());
    }

    CPrivateFolder(const CPrivateFolder&) = delete;
    CPrivateFolder& operator=(const CPrivateFolder&) = delete;

    bool IsMade() const { return !m_path.empty(); }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// Runs the test into a temporary record and loads it. configure: the
// three-argument form.
ECG_HEADER* LoadNoiseTestRecord(bool configure, const char* signal, const char* noise, int snr)
{
    StopOutput();
    CAutoCriticalSection lock(g_CriticalSection);
    CPrivateFolder folder;
    if (!folder.IsMade()) {
        return nullptr;
    }
    const std::string base = folder.Path() + "/pulx";
    const bool written = configure ? WFDBNoiseTest(signal, noise, base.c_str(), snr, true)
                                   : WFDBNoiseTestExOutput(base.c_str(), true);
    if (!written) {
        return nullptr;
    }
    ECG_HEADER* header = LoadMITHeader((base + ".hea").c_str());
    if (header == nullptr) {
        return nullptr;
    }
    if (LoadMITDatabase(header) == 0) {
        FreeECGHeader(header);
        return nullptr;
    }
    return header;
}

} // namespace

ECG_HEADER* LoadDatabaseNoiseTest(const char* signal, const char* noise, int snr)
{
    return LoadNoiseTestRecord(true, signal, noise, snr);
}

ECG_HEADER* LoadDatabaseNoiseTest()
{
    return LoadNoiseTestRecord(false, nullptr, nullptr, 0);
}

#endif

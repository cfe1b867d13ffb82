// Test fixture: a temporary OS/2 drive tree on disk and the real svcexit.
#ifndef TESTS_FIXTURE_H
#define TESTS_FIXTURE_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace fixture {

// A fresh directory, removed with all it holds when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &Path() const
    {
        return m_path;
    }
    std::string operator/(const std::string &name) const
    {
        return m_path + "/" + name;
    }

  private:
    std::string m_path;
};

void WriteFile(const std::string &path, const std::string &bytes);
std::string ReadFile(const std::string &path);
bool Exists(const std::string &path);
void MakeDir(const std::string &path);
// Names in the directory, "." and ".." left out, sorted.
std::vector<std::string> ListDir(const std::string &path);

struct RunResult {
    int status = -1; // exit status, or -1 when the process did not exit normally
    std::string out, err;
};

// Runs svcexit with exactly the given environment (PATH added) and args.
RunResult RunSvcexit(const std::map<std::string, std::string> &env,
                     const std::vector<std::string> &args = {});

// Sets or unsets (value nullptr) a variable for this process, and restores it.
class ScopedEnv {
  public:
    ScopedEnv(const char *name, const char *value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

  private:
    std::string m_name, m_old;
    bool m_hadOld;
};

// A drive tree holding the drive C: (an empty directory "c:"), with
// OS2_DRIVES pointing at it for the test's length.
class DriveCTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        MakeDir(m_root / "c:");
        m_env = std::make_unique<ScopedEnv>("OS2_DRIVES", m_root.Path().c_str());
    }
    std::string Drive() const
    {
        return m_root / "c:";
    }
    std::string Config() const
    {
        return m_root / "c:/CONFIG.SYS";
    }
    TempDir m_root;
    std::unique_ptr<ScopedEnv> m_env;
};

// Printable form of bytes for failure messages: CR, LF, 0x1A as \r \n \x1a.
std::string Show(const std::string &bytes);

} // namespace fixture

#endif

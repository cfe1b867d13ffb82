// Fuzzes the reader's repairs and the whole per-drive job on any CONFIG.SYS bytes, in real files
// under a drive tree in a temporary directory.
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "csys.h"
#include "fuzzcheck.h"
#include "configfile.h"
#include "svcexit.h"

namespace {

std::string g_root, g_file;

void RemoveRoot()
{
    unlink(g_file.c_str());
    rmdir((g_root + "/c:").c_str());
    rmdir(g_root.c_str());
}

void Setup()
{
    if (!g_root.empty())
        return;
    struct stat st;
    const char *base = getenv("TMPDIR"); // else memory, where there is a tmpfs for it
    if (base == NULL || base[0] == '\0')
        base = stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : "/tmp";
    std::string templ = std::string(base) + "/csys-fuzz-XXXXXX";
    CHECK(mkdtemp(&templ[0]) != NULL);
    g_root = templ;
    CHECK(mkdir((g_root + "/c:").c_str(), 0755) == 0);
    g_file = g_root + "/c:/CONFIG.SYS";
    setenv("OS2_DRIVES", g_root.c_str(), 1);
    atexit(RemoveRoot);
}

void Put(const std::string &bytes)
{
    FILE *f = fopen(g_file.c_str(), "wb");
    CHECK(f != NULL);
    CHECK(fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
    CHECK(fclose(f) == 0);
}

std::string Get()
{
    std::string bytes;
    char chunk[65536];
    size_t cb;
    FILE *f = fopen(g_file.c_str(), "rb");
    CHECK(f != NULL);
    while ((cb = fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes.append(chunk, cb);
    fclose(f);
    return bytes;
}

// The drive's directory holds CONFIG.SYS and nothing else.
bool OnlyConfigSys()
{
    DIR *dir = opendir((g_root + "/c:").c_str());
    int others = 0;
    CHECK(dir != NULL);
    while (struct dirent *e = readdir(dir))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0 &&
            strcmp(e->d_name, "CONFIG.SYS") != 0)
            others++;
    closedir(dir);
    return others == 0;
}

// RepairText on a copy of the bytes, in a heap block with exactly the room it may use.
std::string Repair(const std::string &file)
{
    char *buf = (char *)malloc(file.size() + 4);
    CHECK(buf != NULL);
    memcpy(buf, file.data(), file.size());
    RepairText(buf, (ULONG)file.size());
    std::string text(buf);
    free(buf);
    return text;
}

// What any repair must be, whatever its rule: the marker added when there was none, a CR LF
// before the first marker or nothing; never a change where the text already had both line
// ends, always one where it had none; and a repaired text needs no more repair.
void CheckRepair(const std::string &file, const std::string &text)
{
    const bool hadMarker = file.find('\x1a') != std::string::npos;
    const std::string marked = hadMarker ? file : file + "\x1a";
    const size_t m = marked.find('\x1a');
    const std::string before = marked.substr(0, m);
    const bool crlfAdded = text != marked;

    CHECK(text == marked || text == before + "\r\n" + marked.substr(m));
    if (before.find('\r') != std::string::npos && before.find('\n') != std::string::npos)
        CHECK(!crlfAdded);
    if (before.find_first_of("\r\n") == std::string::npos)
        CHECK(crlfAdded);
    CHECK(Repair(text) == text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string file((const char *)data, size);
    // the text ends at the first marker; what follows it is kept aside, whatever it holds
    const size_t mark = file.find('\x1a');
    const std::string head = mark == std::string::npos ? file : file.substr(0, mark + 1);
    const std::string tail = file.substr(head.size());
    bool hasNul = head.find('\0') != std::string::npos;
    std::string repairedHead = Repair(head), repaired = repairedHead + tail;

    Setup();
    if (!hasNul)
        CheckRepair(head, repairedHead);

    // ReadFileToBuffer: the same text from the file, repaired or as it is, or a refusal.
    Put(file);
    for (ULONG fl : {(ULONG)CONFIG_REPAIR, (ULONG)0}) {
        CONFIGFILE cf;
        APIRET rc = ReadFileToBuffer("C:\\CONFIG.SYS", fl, &cf);
        if (hasNul) {
            CHECK(rc == ERROR_READ_FAULT && cf.pszText == NULL);
        } else {
            CHECK(rc == NO_ERROR && cf.pszText != NULL);
            CHECK(cf.cbFile == size && file == std::string(cf.pchFile, cf.cbFile));
            CHECK(cf.cbTail == tail.size());
            CHECK((fl == CONFIG_REPAIR ? repairedHead : head) == cf.pszText);
            CHECK(cf.cbRoom >= strlen(cf.pszText) + 1 + CONFIG_HEADROOM);
            CHECK(BufferChanged(&cf) == (fl == CONFIG_REPAIR && repairedHead != head));
            ReleaseBuffer(&cf);
        }
        CHECK(Get() == file);
    }

    // The per-drive job, twice: the second run leaves the file as it is.
    APIRET rc = Update_CONFIG_SYS("C:");
    std::string once = Get();
    CHECK(OnlyConfigSys());
    if (hasNul) {
        CHECK(rc == ERROR_READ_FAULT && once == file);
        return 0;
    }
    CHECK(rc == NO_ERROR);
    size_t m = repaired.find('\x1a');
    // bytes after the first marker are written back unchanged
    CHECK(once.size() >= repaired.size() - m &&
          once.compare(once.size() - (repaired.size() - m), repaired.size() - m,
                       repaired.substr(m)) == 0);
    // the old text is kept, apart from the value of the last QORNLS statement
    {
        char szValue[CSYS_CCH_WORK];
        std::string query = repaired; // CsysQuery reads the text only
        PSZ pszFound = CsysQuery(&query[0], CSYS_SET, "QORNLS", szValue);
        if (pszFound != NULL) {
            size_t line = (size_t)(pszFound - &query[0]);
            size_t v = repaired.find('=', line) + 1;
            size_t e = repaired.find_first_of("\r\n\x1a", v);
            CHECK(once == repaired.substr(0, v) + "DISABLE" + repaired.substr(e));
        } else {
            std::string sep = m > 0 && repaired[m - 1] != '\n' ? "\r\n" : "";
            CHECK(once ==
                  repaired.substr(0, m) + sep + "SET QORNLS=DISABLE\r\n" + repaired.substr(m));
        }
    }
    CHECK(Update_CONFIG_SYS("C:") == NO_ERROR);
    CHECK(Get() == once);
    CHECK(OnlyConfigSys());
    return 0;
}

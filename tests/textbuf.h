// A text in a heap buffer with headroom behind its NUL, as the engine gets it.
#ifndef TESTS_TEXTBUF_H
#define TESTS_TEXTBUF_H

#include <string.h>

#include <string>
#include <vector>

class TextBuf {
  public:
    explicit TextBuf(const std::string &text, size_t cbHeadroom = 4096)
        : m_buf(text.size() + 1 + cbHeadroom, '\0')
    {
        memcpy(m_buf.data(), text.data(), text.size());
    }
    char *Ptr()
    {
        return m_buf.data();
    }
    char *At(size_t i)
    {
        return m_buf.data() + i;
    }
    // Index of a position in the buffer, -1 for NULL.
    long IndexOf(const char *p) const
    {
        return p ? (long)(p - m_buf.data()) : -1;
    }
    std::string Str() const
    {
        return std::string(m_buf.data());
    }

  private:
    std::vector<char> m_buf;
};

#endif

// A text in a heap buffer of exactly its size and the headroom behind its NUL, so that the
// sanitizers catch any access beyond: none for a lookup, CSYS_CB_GROWTH for an update.
#ifndef TESTS_TEXTBUF_H
#define TESTS_TEXTBUF_H

#include <string.h>

#include <string>
#include <vector>

#include "csys.h"

// The room one update of this name and value may need (NULL counts as empty).
inline size_t GrowthOf(const char *pszName, const char *pszValue)
{
    return CSYS_CB_GROWTH(pszName ? strlen(pszName) : 0, pszValue ? strlen(pszValue) : 0);
}

class TextBuf {
  public:
    explicit TextBuf(const std::string &text, size_t cbHeadroom = 0)
        : m_buf(text.begin(), text.end())
    {
        m_buf.resize(text.size() + 1 + cbHeadroom, '\0');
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

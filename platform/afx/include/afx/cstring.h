// CString: the class library's 8-bit string (UTF-8 here).
#pragma once

#include <string>

#include "afx/win_types.h"

class CString {
  public:
    CString() = default;
    CString(const char* text) : text_(text ? text : "") {}
    CString(const std::string& text) : text_(text) {}

    CString& operator=(const char* text) {
        text_ = text ? text : "";
        return *this;
    }
    CString& operator+=(const CString& other) {
        text_ += other.text_;
        return *this;
    }
    friend CString operator+(const CString& a, const CString& b) {
        return CString(a.text_ + b.text_);
    }
    friend bool operator==(const CString& a, const CString& b) { return a.text_ == b.text_; }
    friend bool operator!=(const CString& a, const CString& b) { return a.text_ != b.text_; }

    operator LPCTSTR() const { return text_.c_str(); }
    int GetLength() const { return static_cast<int>(text_.size()); }
    BOOL IsEmpty() const { return text_.empty(); }
    void Empty() { text_.clear(); }
    const std::string& str() const { return text_; }

    // printf formatting; the result replaces the string.
    void Format(LPCTSTR format, ...) __attribute__((format(printf, 2, 3)));
    // Loads string `id` of the program's string table; FALSE when it has none.
    BOOL LoadString(UINT id);

  private:
    std::string text_;
};

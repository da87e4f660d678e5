// A string value (UTF-8). Not reference counted: a value type is all our code needs.
#pragma once

#include <string>

class NSString {
  public:
    NSString() = default;
    NSString(const char* text) : s_(text ? text : "") {}
    NSString(std::string text) : s_(std::move(text)) {}
    static NSString stringWithUTF8String(const char* text) { return NSString(text); }

    const char* UTF8String() const { return s_.c_str(); }
    const std::string& string() const { return s_; }
    std::size_t length() const { return s_.size(); }
    bool isEqualToString(const NSString& other) const { return s_ == other.s_; }
    bool operator==(const NSString& other) const { return s_ == other.s_; }

    // "~" or "~/..." with the current user's home folder ($HOME, else the password database);
    // anything else unchanged.
    NSString stringByExpandingTildeInPath() const;
    NSString stringByAppendingPathComponent(const NSString& component) const;
    NSString stringByDeletingLastPathComponent() const;
    NSString lastPathComponent() const;

  private:
    std::string s_;
};

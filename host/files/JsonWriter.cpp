// JSON output with two-space indentation.
#include "host/files/JsonWriter.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace vrell {

// Builds JSON text in one string, in the order of the calls. A stack with one flag per open
// container decides commas, line breaks and indentation, and separate() runs before whatever a
// container holds. Callers pair each begin with its matching end and put a key before each value
// of an object; text() is complete once the outermost container is closed.
void JsonWriter::newline() {
    out_ += '\n';
    out_.append(2 * first_.size(), ' ');
}

// In an array, the first value clears the flag and starts a line; the second finds it cleared and
// puts a comma before its own line. A value after a key gets neither.
void JsonWriter::separate() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!first_.empty()) {
        if (!first_.back()) {
            out_ += ',';
        }
        first_.back() = false;
        newline();
    }
}

JsonWriter& JsonWriter::beginObject() {
    separate();
    out_ += '{';
    first_.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::endObject() {
    // Read before the pop: still true means nothing was written, so the result is {} on one line.
    const bool empty = first_.back();
    first_.pop_back();
    if (!empty) {
        // After the pop, so the brace lines up with the line that opened the object.
        newline();
    }
    out_ += '}';
    if (first_.empty()) {
        out_ += '\n';
    }
    return *this;
}

JsonWriter& JsonWriter::beginArray() {
    separate();
    out_ += '[';
    first_.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::endArray() {
    const bool empty = first_.back();
    first_.pop_back();
    if (!empty) {
        newline();
    }
    out_ += ']';
    return *this;
}

JsonWriter& JsonWriter::key(const std::string& name) {
    separate();
    writeString(name);
    out_ += ": ";
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::value(const std::string& text) {
    separate();
    writeString(text);
    return *this;
}

void JsonWriter::writeString(const std::string& text) {
    out_ += '"';
    // Unsigned, so UTF-8 bytes from 0x80 up pass through instead of comparing as negative and
    // being escaped.
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out_ += "\\\"";
            break;
        case '\\':
            out_ += "\\\\";
            break;
        case '\n':
            out_ += "\\n";
            break;
        case '\t':
            out_ += "\\t";
            break;
        case '\r':
            out_ += "\\r";
            break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out_ += buf;
            } else {
                out_ += static_cast<char>(c);
            }
        }
    }
    out_ += '"';
}

namespace {
// Shortest form that reads back as the same value, for double and float alike.
template <typename T> void appendNumber(std::string& out, T number) {
    if (!std::isfinite(number)) {
        out += "null";
        return;
    }
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, number);
    // to_chars writes no terminator, so its end pointer sets the length.
    out.append(buf, r.ptr);
}

// A flat array of numbers on one line.
template <typename T> void appendArray(std::string& out, const std::vector<T>& values) {
    out += '[';
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) {
            out += ", ";
        }
        appendNumber(out, values[i]);
    }
    out += ']';
}
} // namespace

JsonWriter& JsonWriter::value(double number) {
    separate();
    appendNumber(out_, number);
    return *this;
}

JsonWriter& JsonWriter::value(float number) {
    separate();
    appendNumber(out_, number);
    return *this;
}

JsonWriter& JsonWriter::value(bool flag) {
    separate();
    out_ += flag ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::null() {
    separate();
    out_ += "null";
    return *this;
}

JsonWriter& JsonWriter::floats(const std::vector<float>& values) {
    // Called once for the whole array, whose elements bypass the stack and so stay on one line.
    separate();
    appendArray(out_, values);
    return *this;
}

JsonWriter& JsonWriter::numbers(const std::vector<double>& values) {
    separate();
    appendArray(out_, values);
    return *this;
}

} // namespace vrell

// A small streaming JSON writer for the editors' dumps: objects, arrays, strings with escapes,
// and numbers written so that a float read back is the same float (non-finite ones as null).
#pragma once

#include <string>
#include <vector>

namespace vrell {

class JsonWriter {
  public:
    JsonWriter& beginObject();
    JsonWriter& endObject();
    JsonWriter& beginArray();
    JsonWriter& endArray();
    JsonWriter& key(const std::string& name);
    JsonWriter& value(const std::string& text);
    JsonWriter& value(const char* text) { return value(std::string(text)); }
    JsonWriter& value(double number);
    // A float in its shortest form that reads back as the same float (0.9, not 0.8999999761...).
    JsonWriter& value(float number);
    JsonWriter& value(bool flag);
    JsonWriter& null();
    // An array of numbers on one line.
    JsonWriter& numbers(const std::vector<double>& values);
    JsonWriter& floats(const std::vector<float>& values);

    const std::string& text() const { return out_; }

  private:
    void separate();
    void writeString(const std::string& text);
    void newline();

    std::string out_;
    std::vector<bool> first_; // per open container: nothing written into it yet
    bool afterKey_ = false;
};

} // namespace vrell

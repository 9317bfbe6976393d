#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// HTTP header fields in the order they were added; names compare without regard to ASCII case.
class HttpHeaders {
public:
    using Field = std::pair<std::string, std::string>;

    HttpHeaders() = default;
    HttpHeaders(std::initializer_list<Field> fields);

    // Replaces every field of that name with one field.
    void set(std::string name, std::string value);
    // Adds a field, keeping any of the same name.
    void add(std::string name, std::string value);
    void remove(std::string_view name);

    // The first field of that name.
    std::optional<std::string> value(std::string_view name) const;
    bool contains(std::string_view name) const;

    const std::vector<Field>& fields() const { return fields_; }
    bool empty() const { return fields_.empty(); }

    static bool namesEqual(std::string_view a, std::string_view b);

private:
    std::vector<Field> fields_;
};

} // namespace platform

// The process-wide structured logging: every event carries a level, a target (the module
// path of the code that logged), and named fields, the message being the field "message".
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace sorvane::log {

enum class Level { Trace, Debug, Info, Warn, Error };

std::string_view level_name(Level level);

__extension__ using Int128 = __int128;
__extension__ using UInt128 = unsigned __int128;

struct Bytes {
    std::vector<std::uint8_t> data;
};

// An error value, shown by its display text.
struct ErrorValue {
    std::string display;
};

// Any other value, already in the form it is to be shown in.
struct Debug {
    std::string text;
};

using FieldValue = std::variant<std::string, double, std::int64_t, std::uint64_t, Int128, UInt128,
                                bool, Bytes, ErrorValue, Debug>;

struct Field {
    std::string name;
    FieldValue value;

    template <class T>
    Field(std::string field_name, T&& v) : name(std::move(field_name)), value(to_value(std::forward<T>(v))) {}

private:
    template <class T>
    static FieldValue to_value(T&& v) {
        using V = std::remove_cvref_t<T>;
        if constexpr (std::is_same_v<V, bool>) return v;
        else if constexpr (std::is_floating_point_v<V>) return static_cast<double>(v);
        else if constexpr (std::is_same_v<V, Int128> || std::is_same_v<V, UInt128>) return v;
        else if constexpr (std::is_integral_v<V> && std::is_signed_v<V>) return static_cast<std::int64_t>(v);
        else if constexpr (std::is_integral_v<V>) return static_cast<std::uint64_t>(v);
        else if constexpr (std::is_convertible_v<T, std::string_view>) return std::string(std::string_view(v));
        else return FieldValue(std::forward<T>(v));
    }
};

struct Event {
    Level level;
    std::string_view target;
    std::span<const Field> fields;
};

// One output of the logging: the console, the in-memory buffer.
class Output {
public:
    virtual ~Output() = default;
    virtual void on_event(const Event& event) = 0;
};

// Installs the outputs as the process-wide logging, once for the life of the process.
// Fails with "failed to set global default subscriber" when logging is already installed.
bool install(std::vector<std::unique_ptr<Output>> outputs);

// Hands one event to every installed output; before installation events go nowhere.
void dispatch(const Event& event);

// Logs an event whose first field is the message (when there is one), then the given fields.
void write(Level level, std::string_view target, std::optional<std::string_view> message,
           std::initializer_list<Field> fields = {});

inline void trace(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
    write(Level::Trace, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
    write(Level::Debug, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
    write(Level::Info, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
    write(Level::Warn, target, message, fields);
}
inline void error(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
    write(Level::Error, target, message, fields);
}

}  // namespace sorvane::log

// The errors of the option registry; the ServiceRpc handlers turn them into OperationFailed.
#pragma once

#include <stdexcept>
#include <string>

namespace Settings {

// what() is "Settings error: " followed by the given text.
class SettingsError : public std::runtime_error {
public:
    explicit SettingsError(const std::string& text);
};

// An id that no option (of the asked kind) has; the text is fixed and does not name the id.
class InvalidIdentifier : public SettingsError {
public:
    explicit InvalidIdentifier(int id);
    int Id() const { return m_id; }

private:
    int m_id;
};

// A text that does not convert to the option's kind, or a value that its validator refuses.
class ValidationError : public SettingsError {
public:
    explicit ValidationError(int id);
    int Id() const { return m_id; }

private:
    int m_id;
};

}  // namespace Settings

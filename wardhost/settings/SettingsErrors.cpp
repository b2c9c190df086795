/*
 * Builds the exception texts of the option registry: an id is kept in a member, while what() shows
 * a literal #ZZZ.
 */
#include "wardhost/settings/SettingsErrors.h"

namespace Settings {

SettingsError::SettingsError(const std::string& text) : std::runtime_error("Settings error: " + text) {}

InvalidIdentifier::InvalidIdentifier(int id) : SettingsError("Invalid identifier #ZZZ"), m_id(id) {}

ValidationError::ValidationError(int id) : SettingsError("Value #ZZZ validation failed"), m_id(id) {}

}  // namespace Settings

// Where the option registry keeps the values that differ from their defaults.
#pragma once

#include <memory>
#include <string>

class CSqliteStore;

namespace Settings {

class ISettingsStorage {
public:
    virtual ~ISettingsStorage() = default;
    // True and the stored text when the option has a row.
    virtual bool Load(std::wstring& text, int id) = 0;
    // Writes or replaces the option's row; false when the write failed.
    virtual bool Save(int id, const std::wstring& text) = 0;
    // Deletes the option's row; false when the delete failed.
    virtual bool Remove(int id) = 0;
};

// settings.db: table settings(id, data), user_version 1, readable by its owner only since the
// proxy password is one of its values.
class CSqliteStorage : public ISettingsStorage {
public:
    // Throws SettingsError "Storage init failed" when the file cannot be opened or prepared.
    explicit CSqliteStorage(const std::wstring& path);
    ~CSqliteStorage() override;

    bool Load(std::wstring& text, int id) override;
    bool Save(int id, const std::wstring& text) override;
    bool Remove(int id) override;

private:
    std::unique_ptr<CSqliteStore> m_store;
};

}  // namespace Settings

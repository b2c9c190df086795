/*
 * Marks each existing option id at construction and touches an id whenever that option changes;
 * the values stay in the settings.
 */
#include "wardhost/kernel/CollectionSettings.h"

#include <vector>

CSettingsCollection::CSettingsCollection(std::shared_ptr<CSettings> settings)
    : m_settings(std::move(settings)) {
    m_connection = m_settings->OptionChanged.connect([this](int id, const std::wstring&) { Touch(id); });
    std::vector<int> ids;
    m_settings->GetOptionIds(ids);
    for (int id : ids)
        MarkChanged(id);
}

/*
 * Hands each call to a shared implementation object and passes that object's four signals on
 * through its own. The relays are connected in the constructor and capture this, which is why the
 * object must stay at one address and cannot be copied. Signals call their slots directly, so a
 * slot connected here runs on the thread that changed the setting or rule, before that call
 * returns.
 */
#include "wardhost/webfilter/WebFilter.h"

#include "wardhost/webfilter/WebFilterImpl.h"

namespace WebFilter {

CWebFilter::CWebFilter(const std::wstring& storePath) : m_impl(std::make_shared<CWebFilterImpl>(storePath)) {
    // Slots of the front object hear the implementation; the connections end with the implementation.
    m_impl->EnabledChanged.connect([this](bool on) { EnabledChanged(on); });
    m_impl->RuleAdded.connect([this](const WfRule& rule) { RuleAdded(rule); });
    m_impl->RuleUpdated.connect([this](const WfRule& rule) { RuleUpdated(rule); });
    m_impl->RuleDeleted.connect([this](int32_t id) { RuleDeleted(id); });
}

CWebFilter::~CWebFilter() {
    // The implementation goes first, so it never fires into the front's signals as they are destroyed.
    m_impl.reset();
}

void CWebFilter::Enable(bool on) {
    m_impl->Enable(on);
}
bool CWebFilter::IsEnabled() {
    return m_impl->IsEnabled();
}
void CWebFilter::SetProductVersion(const std::wstring& version) {
    m_impl->SetProductVersion(version);
}
void CWebFilter::SetBlockPageTemplate(const std::string& text) {
    m_impl->SetBlockPageTemplate(text);
}
bool CWebFilter::LoadCategoryDatabase(const std::wstring& path) {
    return m_impl->LoadCategoryDatabase(path);
}

// Compare the result with the object passed in: an equal pointer means it goes on unchanged,
// another one is a response made in its place.
ProtocolFilters::PFObject* CWebFilter::FilterHttp(uint64_t id, ProtocolFilters::PFObject* object) {
    return m_impl->FilterHttp(id, object);
}

int32_t CWebFilter::GetUserRulesCount() {
    return m_impl->GetUserRulesCount();
}
bool CWebFilter::GetUserRuleByPos(int32_t position, WfRule& rule) {
    return m_impl->GetUserRuleByPos(position, rule);
}
int32_t CWebFilter::AddUserRule(const std::wstring& domain, Category category) {
    return m_impl->AddUserRule(domain, category);
}
void CWebFilter::DeleteUserRule(int32_t id) {
    m_impl->DeleteUserRule(id);
}
bool CWebFilter::ModifyUserRule(const WfRule& rule) {
    return m_impl->ModifyUserRule(rule);
}

}  // namespace WebFilter

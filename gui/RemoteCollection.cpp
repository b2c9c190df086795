/*
 * Gives the general mirror its three concrete forms by passing each a fetch function that reads
 * one entry and decides whether it is kept. CCachedCollections owns one of each and updates them
 * in a fixed order, raising a mirror's signal only after its update, so listeners read the new
 * state.
 */
#include "gui/RemoteCollection.h"

CThreatsCache::CThreatsCache(CRpcProxy& proxy, int64_t collectionId, bool includeHidden)
    : CRemoteCollection(
          proxy, collectionId,
          [collectionId, includeHidden](CRpcProxy& rpc, int64_t key, QarvinAV::ThreatEntry& entry) {
              // An entry the service no longer knows is gone from the list.
              if (!rpc.GetThreatEntry(entry, collectionId, key))
                  return false;
              // The hidden flag counts only in the active collection. A listed threat that turns
              // hidden is refused here when it is next reported, and the mirror then removes it.
              return includeHidden || collectionId != CollectionId::ActiveThreats || !entry.isHidden;
          }),
      m_includeHidden(includeHidden) {}

CQuarantineCache::CQuarantineCache(CRpcProxy& proxy)
    : CRemoteCollection(proxy, CollectionId::Quarantine,
                        [](CRpcProxy& rpc, int64_t key, QarvinAV::QuarantineEntry& entry) {
                            return rpc.GetQuarantineEntry(entry, key);
                        }) {}

CFeaturesCache::CFeaturesCache(CRpcProxy& proxy)
    : CRemoteCollection(proxy, CollectionId::Features, [](CRpcProxy& rpc, int64_t key, int32_t& status) {
          // The key itself is the feature id. Any status is accepted, so a feature leaves the
          // mirror only when a delta marks it absent.
          status = rpc.GetFeatureStatus(static_cast<QarvinAV::FeatureID>(static_cast<int32_t>(key)));
          return true;
      }) {}

CCachedCollections::CCachedCollections(CRpcProxy& proxy)
    : activeThreats(std::make_shared<CThreatsCache>(proxy, CollectionId::ActiveThreats, false)),
      quarantine(std::make_shared<CQuarantineCache>(proxy)),
      features(std::make_shared<CFeaturesCache>(proxy)) {}

void CCachedCollections::Refresh() {
    if (activeThreats->Update())
        ActiveThreatsChanged();
    if (quarantine->Update())
        QuarantineChanged();
    if (features->Update())
        FeaturesChanged();
}

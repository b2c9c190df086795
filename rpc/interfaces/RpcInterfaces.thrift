// The five interfaces between the core service, the auxiliary service and the user interface,
// with every structure that crosses their pipes. Field ids and method names are the wire contract.
include "OperationFailed.thrift"

namespace cpp QarvinAV

// Text: wide in the core service build, narrow (system code page) elsewhere, UTF-8 on the wire.
// The build replaces this typedef with the program's own type (rpc/interfaces/RpcString.h).
typedef string RpcString

// Enumerations travel as i32; a receiver keeps any value, named or not.

enum InformationID {
  InfoEngine = 1,
  InfoProductVersion = 2,
  InfoBasesVersion = 3
}

enum OptionID {
  OptionMailFilterMode = 4,
  OptionMailMonitorFlag = 5,
  OptionMailMonitorEnabled = 6,
  OptionUiSetting7 = 7,
  OptionUseProxy = 8,
  OptionEngineOptionsFull = 9,
  OptionProxyHost = 10,
  OptionProxyPort = 11,
  OptionProxyUser = 12,
  OptionProxyPassword = 13,
  OptionProxyFlag = 14,
  OptionFileMonitorEnabled = 15,
  OptionFileMonitorAction = 16,
  OptionString17 = 17,
  OptionFirewallEnabled = 18,
  OptionFirewallMode = 19,
  OptionWebFilterEnabled = 20,
  OptionEngineLoaderFlag = 21,
  OptionBannersNotShown = 102,
  OptionUiSetting501 = 501,
  OptionUiSetting502 = 502,
  OptionShowMailNotification = 503,
  OptionUiSetting504 = 504,
  OptionRemovableDevicePolicy = 505,
  OptionUiSetting506 = 506,
  OptionUiSetting507 = 507,
  OptionScanMaskFull = 3
}

enum FeatureID {
  FeatureFileMonitor = 1,
  FeatureMailMonitor = 2,
  FeatureFirewall = 4,
  FeatureWebFilter = 5
}

enum FeatureStatus {
  FeatureStatusUnknown = 0,
  FeatureStatusOn = 1,
  FeatureStatusOff = 2
}

enum Action {
  ActionIgnore = 0,
  ActionDisinfect = 1,
  ActionDelete = 2,
  ActionQuarantine = 4,
  ActionRestore = 8,
  ActionHide = 64,
  ActionSkip = 128
}

enum ActionStatus {
  StatusNoAction = 0,
  StatusIgnored = 1,
  StatusDisinfected = 3,
  StatusDisinfectFailed = 4,
  StatusDeleted = 7,
  StatusDeleteFailed = 8,
  StatusDeleteOnReboot = 9,
  StatusQuarantined = 11,
  StatusQuarantineFailed = 12,
  StatusSkipped = 14,
  StatusRestored = 17,
  StatusRestoreFailed = 18,
  StatusHidden = 25
}

enum TaskResult {
  TaskResultNone = 0,
  TaskResultFinished = 1,
  TaskResultAborted = 2,
  TaskResultFailed = 3
}

enum TaskState {
  TaskStateIdle = 0,
  TaskStateRunning = 1,
  TaskStatePaused = 2
}

enum TaskType {
  TaskTypeQuickScan = 1,
  TaskTypeFullScan = 2,
  TaskTypeCustomScan = 3,
  TaskTypeAction = 4
}

enum ObjectType {
  ObjectFile = 1,
  ObjectMemory = 5,
  ObjectProcess = 6
}

enum StatItems {
  StatItemNone = 0
}

enum DevChangeRule {
  DevRuleScan = 1,
  DevRuleCleanAutorun = 2,
  DevRuleNoQuestion = 4
}

enum FwGroup {
  FwGroupSystem = 0,
  FwGroupUser = 1
}

enum FwApplicationMode {
  FwAppAllowAll = 1,
  FwAppBlockAll = 2,
  FwAppByRules = 3,
  FwAppOutboundOnly = 4
}

enum FwDirection {
  FwDirectionIn = 1,
  FwDirectionOut = 2,
  FwDirectionBoth = 3
}

enum FwProtocol {
  FwProtocolTcp = 1,
  FwProtocolUdp = 2,
  FwProtocolBoth = 3
}

enum WfCategory {
  WfCategoryBlocked = 1,
  WfCategoryOther = 2
}

enum RpcServers {
  RpcServerGuiCallback = 3
}

enum CommStatEvent {
  CommStatNone = 0
}

enum SenderState {
  SenderIdle = 0,
  SenderRunning = 1
}

enum SenderResult {
  SenderNotFinished = 0,
  SenderSent = 1,
  SenderStopped = 2,
  SenderFailed = 3
}

enum AutorunMode {
  AutorunAsk = 0,
  AutorunScan = 1,
  AutorunIgnore = 2
}

enum MailScanMode {
  MailScanNone = 0,
  MailScanIncoming = 1,
  MailScanOutgoing = 2,
  MailScanBoth = 3
}

// Structures, in declaration order (OperationFailed comes first, from its own file).

struct CollectionDelta {
  1: i64 snapshot,
  2: map<i64, bool> changeList
}

struct DomainEntry {
  1: i64 id,
  2: RpcString domain,
  3: bool isBlocked
}

struct ThreatEntry {
  1: i64 id,
  2: RpcString path,
  3: RpcString name,
  4: ObjectType type,
  5: bool isSuspected,
  6: bool isContainer,
  7: i32 actionMask,
  8: ActionStatus status,
  9: bool isHidden
}

struct QuarantineEntry {
  1: i64 id,
  2: RpcString path,
  3: RpcString originalPath,
  4: RpcString name,
  5: ObjectType type,
  6: bool isSuspected,
  7: i32 actionMask,
  8: ActionStatus status
}

struct ProcessedThreatEntry {
  1: ActionStatus actionStatus
}

struct TaskStatistics {
  1: i64 filesScanned,
  2: i64 filesFound,
  3: i64 procScanned,
  4: i64 procFound,
  5: i64 itemsSkipped
}

struct TaskInfo {
  1: TaskState state,
  2: TaskResult result,
  3: RpcString nowProcessing,
  4: i32 progress,
  5: i64 timeElapsed,
  6: i64 timeLeft,
  7: i64 startTime,
  8: TaskStatistics statistics,
  9: TaskType taskType
}

struct ThreatNotification {
  1: i64 id,
  2: ThreatEntry threat
}

// "from" is a keyword of the generator; the build renames the member after generation.
struct MailNotification {
  1: bool isValid,
  2: bool isIncoming,
  3: RpcString subject,
  4: RpcString MailSenderField,
  5: RpcString to,
  6: RpcString threatName,
  7: RpcString fileName
}

struct HistoryStatistics {
  1: i32 totalQuarantined,
  2: i32 totalDeleted,
  3: i32 totalDisinfected
}

struct SkipItem {
  1: i32 id,
  2: RpcString filename_path,
  3: RpcString dos_name,
  4: bool isrecursive,
  5: bool isfolder
}

struct FwRule {
  1: i32 id,
  2: FwDirection direction,
  3: i32 protocol,
  4: RpcString addresses,
  5: RpcString ports,
  6: bool isEnabled,
  7: bool allow
}

struct FwApplication {
  1: i32 id,
  2: RpcString path,
  3: FwApplicationMode mode,
  4: binary icon,
  5: RpcString friendlyName
}

struct FwSysGroup {
  1: i32 id,
  2: bool isEnabled,
  3: bool allow
}

struct FwNotification {
  1: i32 id,
  2: FwDirection direction,
  3: FwProtocol protocol,
  4: RpcString address,
  5: i32 port,
  6: i32 processId,
  7: RpcString processPath,
  8: bool isExeSigned,
  9: RpcString appDisplayName,
  10: binary appIcon,
  11: RpcString appSignedBy,
  12: i32 appId
}

struct FwResponse {
  1: FwApplicationMode mode,
  2: list<FwRule> customRules
}

struct WfRule {
  1: i32 id,
  2: WfCategory category,
  3: RpcString domain
}

// No field 6: the ids run 1 to 5, then 7 and 8.
struct DevChangeInfo {
  1: i32 deviceId,
  2: RpcString deviceName,
  3: RpcString deviceLabel,
  4: i32 size,
  5: i32 available,
  7: i32 statusMode,
  8: RpcString alertStr
}

struct SenderInfo {
  1: SenderState state,
  2: SenderResult result,
  3: i32 progress,
  4: i64 bytesSent,
  5: i64 bytesTotal
}

struct UpdaterHistoryEntry {
  1: i64 startTime,
  2: i64 endTime,
  3: RpcString abbr,
  4: RpcString oldVersion,
  5: RpcString newVersion,
  6: bool succeeded
}

struct CustomerSupportInfo {
  1: RpcString FirstName,
  2: RpcString LastName,
  3: RpcString Email,
  4: RpcString Description,
  5: i32 ProductId
}

struct BannerInfo {
  1: RpcString packageId,
  2: RpcString file,
  3: RpcString url,
  4: i32 xsize,
  5: i32 ysize,
  6: RpcString fileId
}

// The core service, on the Core pipe.
service ServiceRpc {
  RpcString QueryInformation(1: InformationID id) throws (1: OperationFailed.OperationFailed e),
  void SetOption(1: OptionID id, 2: RpcString value) throws (1: OperationFailed.OperationFailed e),
  RpcString GetOption(1: OptionID id) throws (1: OperationFailed.OperationFailed e),
  bool ValidateOption(1: OptionID id, 2: RpcString value) throws (1: OperationFailed.OperationFailed e),
  void ResetOption(1: OptionID id) throws (1: OperationFailed.OperationFailed e),
  void StartTask(1: i64 task) throws (1: OperationFailed.OperationFailed e),
  void StopTask(1: i64 task) throws (1: OperationFailed.OperationFailed e),
  void PauseTask(1: i64 task) throws (1: OperationFailed.OperationFailed e),
  void ResumeTask(1: i64 task) throws (1: OperationFailed.OperationFailed e),
  TaskInfo GetTaskInfo(1: i64 task) throws (1: OperationFailed.OperationFailed e),
  list<i64> GetRunningTasks() throws (1: OperationFailed.OperationFailed e),
  i64 GetTaskThreatsCount(1: i64 task) throws (1: OperationFailed.OperationFailed e),
  i64 CreateQuickScanner() throws (1: OperationFailed.OperationFailed e),
  i64 CreateFullScanner() throws (1: OperationFailed.OperationFailed e),
  i64 CreateCustomScanner(1: list<RpcString> pathList) throws (1: OperationFailed.OperationFailed e),
  i64 CreateActionPerformer(1: map<i64, Action> targets, 2: i64 parentTask)
      throws (1: OperationFailed.OperationFailed e),
  i64 CreateQuarantinePerformer(1: map<i64, Action> targets) throws (1: OperationFailed.OperationFailed e),
  CollectionDelta GetCollectionDelta(1: i64 collectionId, 2: i64 snapshotId)
      throws (1: OperationFailed.OperationFailed e),
  QuarantineEntry GetQuarantineEntry(1: i64 id) throws (1: OperationFailed.OperationFailed e),
  DomainEntry GetDomainEntry(1: i64 id) throws (1: OperationFailed.OperationFailed e),
  ThreatEntry GetThreatEntry(1: i64 collectionId, 2: i64 id) throws (1: OperationFailed.OperationFailed e),
  void BlockDomain(1: RpcString domain, 2: bool block) throws (1: OperationFailed.OperationFailed e),
  void SetDefaultAction(1: i32 type, 2: i32 action) throws (1: OperationFailed.OperationFailed e),
  i32 GetDefaultAction(1: i32 type) throws (1: OperationFailed.OperationFailed e),
  ThreatNotification GetThreatNotification() throws (1: OperationFailed.OperationFailed e),
  void ReplyThreatNotification(1: i64 id, 2: Action action) throws (1: OperationFailed.OperationFailed e),
  MailNotification GetMailNotification() throws (1: OperationFailed.OperationFailed e),
  list<RpcString> GetIncompatibleApplications() throws (1: OperationFailed.OperationFailed e),
  void EnableFeature(1: FeatureID id, 2: bool enable) throws (1: OperationFailed.OperationFailed e),
  FeatureStatus GetFeatureStatus(1: FeatureID id) throws (1: OperationFailed.OperationFailed e),
  HistoryStatistics GetHistoryStatistics() throws (1: OperationFailed.OperationFailed e),
  bool UpdateCore(1: RpcString diffPath, 2: RpcString oldVersion, 3: RpcString newVersion)
      throws (1: OperationFailed.OperationFailed e),
  bool ReloadCore() throws (1: OperationFailed.OperationFailed e),
  i32 GetQuarantineProgress() throws (1: OperationFailed.OperationFailed e),
  list<SkipItem> GetSkipList() throws (1: OperationFailed.OperationFailed e),
  i64 AddSkipItem(1: RpcString filename_path, 2: bool isrecursive, 3: bool isfolder)
      throws (1: OperationFailed.OperationFailed e),
  void RemoveSkipItem(1: i64 id) throws (1: OperationFailed.OperationFailed e),
  void SetSkipItemsNames(1: list<RpcString> names) throws (1: OperationFailed.OperationFailed e),
  void IncrementStatItem(1: StatItems id),
  i32 GetStatValue(1: i32 id),
  void SetStatValue(1: StatItems id, 2: i32 value),
  void FilemonAddSkipThread(1: i32 threadId) throws (1: OperationFailed.OperationFailed e),
  void FilemonRemoveSkipThread(1: i32 threadId) throws (1: OperationFailed.OperationFailed e),
  DevChangeInfo GetDeviceListChanged() throws (1: OperationFailed.OperationFailed e),
  i64 SetAutorunDeviceStatus(1: i32 deviceId, 2: DevChangeRule devRule)
}

// The auxiliary service, on the Aux pipe.
service AuxServiceRpc {
  bool RegisterConnection(1: RpcServers type, 2: RpcString connectInfo)
      throws (1: OperationFailed.OperationFailed e),
  bool StartAvKernelService() throws (1: OperationFailed.OperationFailed e),
  void StopAvKernelService() throws (1: OperationFailed.OperationFailed e),
  bool StartAvFirewallService() throws (1: OperationFailed.OperationFailed e),
  void StopAvFirewallService() throws (1: OperationFailed.OperationFailed e),
  void StartUpdate(1: RpcString cmdLine, 2: bool recvNotifies, 3: bool manual)
      throws (1: OperationFailed.OperationFailed e),
  void StopUpdate() throws (1: OperationFailed.OperationFailed e),
  void ContinueUpdate() throws (1: OperationFailed.OperationFailed e),
  i32 GetLastUpdateSize() throws (1: OperationFailed.OperationFailed e),
  void QueryUpdateStatus() throws (1: OperationFailed.OperationFailed e),
  bool IsUpdateRunning() throws (1: OperationFailed.OperationFailed e),
  bool RebootSystem() throws (1: OperationFailed.OperationFailed e),
  // Spelt so on both sides of the pipe.
  bool ShutdowsSystem() throws (1: OperationFailed.OperationFailed e),
  void AutoRunEnable(1: bool isenable) throws (1: OperationFailed.OperationFailed e),
  bool StartRepair(1: i32 params) throws (1: OperationFailed.OperationFailed e),
  i32 GetApplicationWorkDays() throws (1: OperationFailed.OperationFailed e),
  void ExecuteDelayed(1: RpcString cmdline, 2: i32 period) throws (1: OperationFailed.OperationFailed e),
  void AddVirusStat(1: RpcString threatName) throws (1: OperationFailed.OperationFailed e),
  void DestroySender(1: i32 sender) throws (1: OperationFailed.OperationFailed e),
  i32 StartSendingFile(1: RpcString file) throws (1: OperationFailed.OperationFailed e),
  i32 StartSendingFalse(1: RpcString file, 2: RpcString threatName) throws (1: OperationFailed.OperationFailed e),
  void StopSending(1: i32 sender) throws (1: OperationFailed.OperationFailed e),
  SenderInfo GetSenderInfo(1: i32 sender) throws (1: OperationFailed.OperationFailed e),
  UpdaterHistoryEntry GetUpdaterHistoryEntry(1: i32 num) throws (1: OperationFailed.OperationFailed e),
  i32 GetUpdaterHistorySize() throws (1: OperationFailed.OperationFailed e),
  bool SendCustomerInfo(1: CustomerSupportInfo info) throws (1: OperationFailed.OperationFailed e),
  bool SendCommStats(1: CommStatEvent event) throws (1: OperationFailed.OperationFailed e),
  i32 CheckInternetConnection() throws (1: OperationFailed.OperationFailed e),
  void GetNextBanner() throws (1: OperationFailed.OperationFailed e),
  i64 GetLastUpdateTime() throws (1: OperationFailed.OperationFailed e),
  void ReplyBanner(1: RpcString packageId, 2: RpcString fileId, 3: bool dontShow, 4: bool wasClicked,
                   5: i32 showPeriod) throws (1: OperationFailed.OperationFailed e),
  // Raises OperationFailed when it is refused: the file is written with the service's rights.
  void DownloadFile(1: RpcString url, 2: RpcString path) throws (1: OperationFailed.OperationFailed e),
  i32 GetDownloadedSize(),
  i32 GetPCID()
}

// The firewall and the web filter's user rules, served by the core service on the FW pipe.
service FireWallRpc {
  void EnableFirewall(1: bool enable) throws (1: OperationFailed.OperationFailed e),
  bool IsFirewallEnabled() throws (1: OperationFailed.OperationFailed e),
  void SetFirewallMode(1: i32 mode) throws (1: OperationFailed.OperationFailed e),
  i32 GetFirewallMode() throws (1: OperationFailed.OperationFailed e),
  i32 AddApplication(1: RpcString path, 2: FwApplicationMode mode, 3: list<FwRule> customRules)
      throws (1: OperationFailed.OperationFailed e),
  void RemoveApplication(1: i32 appId) throws (1: OperationFailed.OperationFailed e),
  void ModifyApplication(1: i32 appId, 2: FwApplicationMode mode, 3: list<FwRule> customRules)
      throws (1: OperationFailed.OperationFailed e),
  void SetApplicationMode(1: i32 appId, 2: FwApplicationMode mode) throws (1: OperationFailed.OperationFailed e),
  i32 AddRule(1: i32 appId, 2: FwRule rule) throws (1: OperationFailed.OperationFailed e),
  void RemoveRule(1: i32 appId, 2: i32 ruleId) throws (1: OperationFailed.OperationFailed e),
  void UpdateRule(1: i32 appId, 2: i32 ruleId, 3: FwRule newRule) throws (1: OperationFailed.OperationFailed e),
  void EnableRule(1: FwGroup group, 2: i32 appId, 3: i32 ruleId, 4: bool enable)
      throws (1: OperationFailed.OperationFailed e),
  list<i32> GetApplicationList(1: FwGroup group, 2: bool includeGlobal) throws (1: OperationFailed.OperationFailed e),
  FwApplication GetApplication(1: FwGroup group, 2: i32 appId) throws (1: OperationFailed.OperationFailed e),
  i32 GetRulesCount(1: FwGroup group, 2: i32 appId) throws (1: OperationFailed.OperationFailed e),
  FwRule GetRuleByPos(1: FwGroup group, 2: i32 appId, 3: i32 pos) throws (1: OperationFailed.OperationFailed e),
  FwNotification GetQueuedNotification() throws (1: OperationFailed.OperationFailed e),
  bool ReplyNotification(1: i32 id, 2: FwResponse response) throws (1: OperationFailed.OperationFailed e),
  RpcString ReadAppDescription(1: RpcString path) throws (1: OperationFailed.OperationFailed e),
  binary ReadAppIcon(1: RpcString path) throws (1: OperationFailed.OperationFailed e),
  list<FwSysGroup> GetSysGroups() throws (1: OperationFailed.OperationFailed e),
  void EnableSysGroup(1: i32 sysGroupId, 2: bool enable) throws (1: OperationFailed.OperationFailed e),
  void SetSysGroupMode(1: i32 sysGroupId, 2: bool allow) throws (1: OperationFailed.OperationFailed e),
  i32 WfGetRulesCount() throws (1: OperationFailed.OperationFailed e),
  WfRule WfGetRule(1: i32 index) throws (1: OperationFailed.OperationFailed e),
  i32 WfAddRule(1: WfCategory category, 2: RpcString domain) throws (1: OperationFailed.OperationFailed e),
  void WfDeleteRule(1: i32 id) throws (1: OperationFailed.OperationFailed e),
  void WfModifyRule(1: WfRule rule) throws (1: OperationFailed.OperationFailed e)
}

// Firewall and web-filter changes, sent by the core service to each user interface on the FWCB pipe.
service FireWallEvents {
  oneway void RuleAdded(1: FwGroup group, 2: i32 appId, 3: FwRule rule),
  oneway void RuleRemoved(1: FwGroup group, 2: i32 appId, 3: i32 ruleId),
  oneway void RuleUpdated(1: FwGroup group, 2: i32 appId, 3: FwRule rule),
  oneway void ApplicationAdded(1: FwGroup group, 2: FwApplication appInfo, 3: bool autoadded),
  oneway void ApplicationRemoved(1: FwGroup group, 2: i32 appId),
  oneway void ApplicationUpdated(1: FwGroup group, 2: FwApplication appInfo),
  oneway void GroupReloaded(1: FwGroup group),
  oneway void NotificationQueued(),
  oneway void FirewallEnabled(1: bool enabled),
  oneway void FirewallModeChanged(1: i32 mode),
  oneway void SysGroupUpdated(1: i32 sysGroupId, 2: bool enabled, 3: bool allow),
  oneway void WfRuleAdded(1: WfRule rule),
  oneway void WfRuleDeleted(1: i32 id),
  oneway void WfRuleUpdated(1: WfRule rule),
  oneway void WfSysRulesReloaded()
}

// Update, repair and banner reports of the auxiliary service, served by the user interface on the NF pipe.
service GUIRpc {
  void OnStartUpdate(),
  void OnUpdateSize(1: i32 dwTotalSize),
  void OnStartDownload(),
  oneway void OnDownloadProgress(1: i32 dwTotalPercent),
  void OnFinishDownload(),
  void OnFinishUpdate(1: i32 RetCode),
  void OnFailed(1: i32 RetCode),
  void OnUpToDate(),
  void OnVersion(1: RpcString szVersion),
  void OnRepairProcess(1: i32 dwRepairProgress),
  void OnStartScript(),
  void OnScriptProgress(1: i32 dwTotalPercent),
  void OnFinishScript(),
  void OnExecuteError(1: i32 dwLastError),
  oneway void OnBanner(1: BannerInfo bannerInfo),
  oneway void OnNewAvUpdateTime(1: i64 updateTime)
}

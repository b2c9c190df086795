// GUIRPCConnection: the auxiliary service's one connection to the user interface's GUIRpc callback server
// on the NF pipe. It is opened only when the interface registers itself (RegisterConnection type 3) and
// is never reopened on its own; a callback made while it is down is skipped.
#pragma once

#include <cstdint>
#include <string>

#include "GUIRpc.h"
#include "rpc/RPCConnection.h"

class GUIRPCConnection : public RPCConnection<QarvinAV::GUIRpcClient> {
public:
    GUIRPCConnection();

    // Drops the connection and opens it again on the fixed callback pipe, accepting only a server run by
    // `registrantUid`, the user whose interface registered the pipe.
    void Reconnect(DWORD registrantUid);

    // One call per GUIRpc method; none waits when the connection is down, none raises an RPC error.
    void OnStartUpdate();
    void OnUpdateSize(int32_t dwTotalSize);
    void OnStartDownload();
    void OnDownloadProgress(int32_t dwTotalPercent);
    void OnFinishDownload();
    void OnFinishUpdate(int32_t RetCode);
    void OnFailed(int32_t RetCode);
    void OnUpToDate();
    void OnVersion(const char* szVersion);
    void OnRepairProcess(int32_t dwRepairProgress);
    void OnStartScript();
    void OnScriptProgress(int32_t dwTotalPercent);
    void OnFinishScript();
    void OnExecuteError(int32_t dwLastError);
    void OnBanner(const QarvinAV::BannerInfo& bannerInfo);
    void OnNewAvUpdateTime(int64_t updateTime);
};

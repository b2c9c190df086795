// The two sample uploads: a suspicious file sent as it is (CSimpleSender), and a file the user reports with
// its threat name, which the server first asks for by its digest (CSmartSender). Both zip the file into a
// temporary file and post it to the maker's upload server; the user can stop the upload itself.
#pragma once

#include <cstdint>
#include <string>

#include "tendhost/senders/SenderManager.h"

// Files larger than this are not sent.
inline constexpr int64_t kMaxSampleSize = 0xA00000;

class CSimpleSender : public ISender {
public:
    explicit CSimpleSender(std::string path) : m_path(std::move(path)) {}
    bool Send(ISenderController& controller) override;

private:
    std::string m_path;
};

class CSmartSender : public ISender {
public:
    CSmartSender(std::string path, std::string threatName, bool falsePositive);
    bool Send(ISenderController& controller) override;

private:
    // Asks whether the server wants the file; the answer's body goes to `answer`.
    bool QueryServer(const std::string& digest, const std::string& size, std::string& answer);
    bool UploadSample(ISenderController& controller, const std::string& zipPath, const std::string& digest,
                      const std::string& size);

    std::string m_path;
    std::string m_threatName;
    bool m_falsePositive;
    std::string m_pcid;
};

// Fuzz target of the MIME message model and its coders: any bytes must load, list, store and load
// again without a fault, every coder must stay within its length bound, and the transfer coders and
// encoded words must give back what they were given.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "wardhost/mailmonitor/mime/FieldCode.h"
#include "wardhost/mailmonitor/mime/MimeBody.h"
#include "wardhost/mailmonitor/mime/MimeCode.h"
#include "wardhost/mailmonitor/mime/MimeCodeFactory.h"

using namespace Mailmon;

namespace {

// A finding stops the run at once, so the driver (or libFuzzer) keeps the input that caused it.
void Check(bool condition) {
    if (!condition)
        std::abort();
}

// Runs one direction into a buffer of exactly the bound and returns the output.
std::string Run(CMimeCodeBase& coder, const std::string& input, bool encode) {
    coder.SetInput(input.data(), static_cast<int>(input.size()), encode);
    const int bound = coder.GetOutputLength();
    Check(bound >= 0);
    std::vector<char> buffer(static_cast<size_t>(bound) + 1);
    const int written = coder.GetOutput(buffer.data(), bound);
    Check(written >= 0 && written <= bound);
    return std::string(buffer.data(), static_cast<size_t>(written));
}

void RoundTrip(CMimeCodeBase& encoder, CMimeCodeBase& decoder, const std::string& input) {
    const std::string encoded = Run(encoder, input, true);
    Check(Run(decoder, encoded, false) == input);
}

void StoreAndReload(const CMimeBody& message) {
    const int capacity = message.GetLength() + 1;
    std::vector<char> buffer(static_cast<size_t>(capacity));
    const int written = message.Store(buffer.data(), capacity);
    // The measure is what callers size their buffer by: reaching it would cut the message.
    Check(written < capacity);
    if (written > 0) {
        CMimeMessage again;
        Check(again.Load(buffer.data(), written) <= written);
        // A decoded value must not turn into header lines of its own when written back.
        Check(again.Fields().size() == message.Fields().size());
        for (size_t i = 0; i < again.Fields().size(); ++i)
            Check(again.Fields()[i].name == message.Fields()[i].name);
    }
}

void FuzzMessage(const char* data, int size) {
    CMimeMessage message;
    Check(message.Load(data, size) <= size);
    std::vector<CMimeBody*> leaves;
    Check(message.GetBodyPartList(leaves) == static_cast<int>(leaves.size()));
    for (CMimeBody* leaf : leaves) {
        (void)leaf->GetMediaType();
        (void)leaf->GetName();
        (void)leaf->GetFilename();
        Check(leaf->GetContentLength() >= 0);
        if (leaf->GetContentLength() > 0)
            Check(leaf->GetContent()[leaf->GetContentLength()] == '\0');
    }
    StoreAndReload(message);
    // Remove the attachments the way the mail monitor removes infected ones, then store again.
    for (CMimeBody* leaf : leaves) {
        if (!leaf->IsAttachment() || leaf == &message)
            continue;
        CMimeBody* holder = message.FindHolder(leaf);
        Check(holder != nullptr && holder->DeletePart(leaf));
    }
    StoreAndReload(message);
}

void FuzzCoders(const std::string& input) {
    {
        CMimeCodeQP encoder, decoder;
        RoundTrip(encoder, decoder, input);
        CMimeCodeQP lenient;
        Run(lenient, input, false);
    }
    {
        CMimeCodeBase64 encoder, decoder;
        RoundTrip(encoder, decoder, input);
        CMimeCodeBase64 flat, flatDecoder;
        flat.SetLineBreaks(false);
        RoundTrip(flat, flatDecoder, input);
        CMimeCodeBase64 lenient;
        Run(lenient, input, false);
    }
    for (const char* charset :
         {"utf-8", "windows-1251",
          "cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc"}) {
        for (char letter : {'B', 'Q'}) {
            CMimeEncodedWord encoder, decoder;
            encoder.SetCharset(charset);
            encoder.SetEncoding(letter);
            RoundTrip(encoder, decoder, input);
        }
    }
    for (const char* field : {"Subject", "To", "Content-Type", "X-Other"}) {
        auto decoder = CMimeCodeFactory::CreateFieldCoder(field);
        const std::string value = Run(*decoder, input, false);
        auto encoder = CMimeCodeFactory::CreateFieldCoder(field);
        encoder->SetCharset(decoder->GetCharset().empty() ? "utf-8" : decoder->GetCharset());
        Run(*encoder, value, true);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Larger inputs find nothing new and only slow the run down.
    if (size > (1u << 20))
        return 0;
    FuzzMessage(reinterpret_cast<const char*>(data), static_cast<int>(size));
    FuzzCoders(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}

// The mail check on traffic-kit objects, with the real engine and its test signatures.
#include <gtest/gtest.h>

#include <ProtocolFilters.h>
#include <telvar/NetkitTest.h>

#include <memory>
#include <string>

#include "testsupport/EngineFolders.h"
#include "testsupport/TempFolder.h"
#include "testsupport/TestSamples.h"
#include "wardhost/avcore/AvCore.h"
#include "wardhost/mailmonitor/EmailMonitor.h"

using namespace ProtocolFilters;

namespace {

struct ObjectFree {
    void operator()(PFObject* object) const {
        if (object)
            object->free();
    }
};
using ObjectPtr = std::unique_ptr<PFObject, ObjectFree>;

ObjectPtr MailObject(PF_ObjectType type, const std::string& wire) {
    return ObjectPtr(CEmailMonitor::MakeMailObject(type, wire.data(), static_cast<DWORD>(wire.size())));
}

std::string Wire(PFObject* object) {
    return Netkit::ReadStream(object->getStream(0));
}

const std::string kPlainMail =
    "From: a@example.org\r\nTo: b@example.org\r\nSubject: Hello\r\n\r\nJust text.\r\n";

}  // namespace

TEST(MailMonitor, MailBeforeTheScannerExistsPassesUnchanged) {
    CEmailMonitor monitor(nullptr, nullptr);
    for (PF_ObjectType type : {PF_OBJECT_POP3_MAIL, PF_OBJECT_SMTP_MAIL, PF_OBJECT_HTTP_REQUEST}) {
        ObjectPtr mail = MailObject(type, kPlainMail);
        ASSERT_TRUE(mail);
        EXPECT_EQ(monitor.CheckMail(mail.get()), mail.get());
        EXPECT_EQ(Wire(mail.get()), kPlainMail);
    }
}

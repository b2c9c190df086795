// telvar-update-server <update tree>: serves the tree on 127.0.0.1 and prints its update address; ends
// when its standard input closes.
#include <cstdio>
#include <iostream>
#include <string>

#include "HttpTestServer.h"
#include "publish/UpdateServerAnswer.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <update tree>\n", argv[0]);
        return 2;
    }
    std::filesystem::path tree = argv[1];
    std::string base;
    // The callback holds base by reference, because the address is known only once the server
    // exists; requests then see the value assigned after construction.
    TestSupport::HttpTestServer server([&](const TestSupport::HttpTestRequest& request) {
        Publish::ServedAnswer served =
            Publish::AnswerUpdateRequest(tree, base, request.target, request.Header("range"));
        TestSupport::HttpTestAnswer answer;
        answer.status = served.status;
        // Any status other than 200 or 206 carries the reason "Not Found".
        answer.reason = served.status == 200 ? "OK" : served.status == 206 ? "Partial Content" : "Not Found";
        answer.body = served.body;
        return answer;
    });
    base = server.BaseUrl();
    std::printf("%s/update\n", base.c_str());
    // Piped output is block-buffered, so without the flush a waiting parent process would not see
    // the address.
    std::fflush(stdout);
    std::string line;
    // Input lines are discarded; the read only blocks until end of input.
    while (std::getline(std::cin, line)) {
    }
    return 0;
}

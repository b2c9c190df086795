// The signed result of an update engine run; failing steps raise it as an exception.
#pragma once

#include <cstdint>

namespace UpdateEngine {

// Values other than these pass through as well: a server's error code above 1 is the run's result.
enum UpdaterReturnCodes : int32_t {
    UPDATER_INSTALLED = 21,
    UPDATER_INSTALLED_RESTART = 22,
    UPDATER_SERVER_RESTART = 23,
    UPDATER_UP_TO_DATE = 24,
    UPDATER_NEWER_VERSION = 25,
    UPDATER_STOPPED = 26,
    UPDATER_NO_SERVER = -1,
    UPDATER_SCRIPT_FAILED = -2,
    UPDATER_BAD_COMMAND = -3,
    UPDATER_BAD_PRODUCT_CODE = -4,
    UPDATER_BAD_PRODUCT_VERSION = -5,
    UPDATER_BAD_URL = -9,
    UPDATER_NO_ANSWER = -11,
    UPDATER_NO_DISK_SPACE = -12,
    UPDATER_OPEN_URL_FAILED = -13,
    UPDATER_CREATE_FILE_FAILED = -14,
    UPDATER_BAD_HTTP_STATUS = -16,
    UPDATER_VERSION_CHECK_FAILED = -17,
    UPDATER_UNEXPECTED = -18,
    UPDATER_RESUME_TIMEOUT = -19,
    UPDATER_COMMAND_LINE_ERROR = -20,
    UPDATER_CHECKSUM_FAILED = -21,
    // Exit codes of the engine thread itself.
    UPDATER_NO_ENGINE = -100,
    UPDATER_CODE_WITHOUT_ENGINE = -101,
    UPDATER_UNKNOWN_EXCEPTION = -102,
};

}  // namespace UpdateEngine

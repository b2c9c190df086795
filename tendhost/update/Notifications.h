// The two sinks through which the update tool reports to its engine.
#pragma once

#include <string>

class CLogNotifications {
public:
    virtual ~CLogNotifications() = default;
    // Writes one line to the engine's log.
    virtual void Log(const std::string& text) = 0;
};

class CErrorNotifications {
public:
    virtual ~CErrorNotifications() = default;
    // No variables file was named on the command line.
    virtual void OnConfigError() = 0;
    // A request to the update server failed.
    virtual void OnServerError() = 0;
    // A URL could not be split into host and path.
    virtual void OnUrlError() = 0;
};

// The handler that fills the system variables of a run's scripts (the product and program folders).
#pragma once

class CUETool;

class CSystemVariables {
public:
    virtual ~CSystemVariables() = default;
    // Sets the variables in the tool's variable store.
    virtual void FillVariables(CUETool& store) = 0;
};

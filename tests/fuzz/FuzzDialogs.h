#pragma once

// The fuzz builds' stand-in for platform/ui/Dialogs.cpp: no box is shown (nothing would answer it),
// every call is counted and its text kept, so that a target can check what would have been shown.

#include <string>
#include <vector>

struct FuzzShownBox
{
    enum Kind { Message, Dialog, ErrorBox } kind;
    std::string text;
};

// The boxes shown since the last ClearFuzzShownBoxes().
const std::vector<FuzzShownBox>& FuzzShownBoxes();
void ClearFuzzShownBoxes();

#pragma once

// The exception classes the program and its platform layer raise. They keep the class names the
// Windows program showed: the start-up error box prints a class name, and the default exception
// handler tells EAbort apart from the rest.

#include <exception>
#include <string>
#include <utility>

class Exception : public std::exception
{
public:
    explicit Exception(std::string message) : FMessage(std::move(message)) {}

    // UTF-8 text, as shown to the operator.
    const std::string& Message() const noexcept { return FMessage; }
    const char* what() const noexcept override { return FMessage.c_str(); }
    virtual const char* ClassName() const noexcept { return "Exception"; }

private:
    std::string FMessage;
};

#define BRANNICK_EXCEPTION_CLASS(Name, Base)                              \
    class Name : public Base                                              \
    {                                                                     \
    public:                                                               \
        using Base::Base;                                                 \
        const char* ClassName() const noexcept override { return #Name; } \
    }

// Dropped silently by the default exception handler.
BRANNICK_EXCEPTION_CLASS(EAbort, Exception);
BRANNICK_EXCEPTION_CLASS(EDatabaseError, Exception);
BRANNICK_EXCEPTION_CLASS(EIBError, EDatabaseError);
// The client library could not be loaded or used.
BRANNICK_EXCEPTION_CLASS(EIBClientError, EIBError);
// An error the client library or the database server reported; the message is its own text.
BRANNICK_EXCEPTION_CLASS(EIBInterBaseError, EIBError);
BRANNICK_EXCEPTION_CLASS(EIniFileException, Exception);
BRANNICK_EXCEPTION_CLASS(EPrinter, Exception);
BRANNICK_EXCEPTION_CLASS(ERegistryException, Exception);
BRANNICK_EXCEPTION_CLASS(EOutOfResources, Exception);

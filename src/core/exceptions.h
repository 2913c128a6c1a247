// The program's exception family. Thrown by value, caught by reference.
// Constructing a CCException (or a subclass) writes one error line
// "Exception: [file:line function] message" to the log; copies do not log.
// Users see GetMessage() in an "Error" box; GetDetails() is for the log.
#pragma once

#include <wx/string.h>

class CCExceptionBase {
public:
    explicit CCExceptionBase(const wxString& message) : m_message(message) {}
    CCExceptionBase(const CCExceptionBase&) = default;
    CCExceptionBase& operator=(const CCExceptionBase&) = default;
    // Caught by reference to a base, sometimes owned through one.
    virtual ~CCExceptionBase() = default;
    virtual wxString GetMessage() const { return m_message; }

protected:
    wxString m_message;
};

class CCException : public CCExceptionBase {
public:
    // file and function point to static strings (the throw site's literals).
    CCException(const wxChar* file, int line, const wxChar* function, const wxString& message);
    CCException(const CCException&) = default;
    CCException& operator=(const CCException&) = default;

    wxString GetMessage() const override { return m_message; }
    virtual wxString GetDetails() const;

    const wxChar* GetFile() const { return m_file; }
    int GetLine() const { return m_line; }
    const wxChar* GetFunction() const { return m_function; }

private:
    const wxChar* m_file;
    int m_line;
    const wxChar* m_function;
};

// Database: the MySQL binding and queries.
class CCDBException : public CCException {
public:
    using CCException::CCException;
};

// Site manager operations.
class CCSiteMgrException : public CCException {
public:
    using CCException::CCException;
};

// Service control.
class CCSvcCtlException : public CCException {
public:
    using CCException::CCException;
};

// Throws Type with this source file and line; `function` names the throw site
// as "Class::Method", for example CC_THROW(CCException, "velConfig::Inst", msg).
#define CC_THROW(Type, function, message) throw Type(wxS(__FILE__), __LINE__, wxS(function), (message))

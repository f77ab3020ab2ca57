#pragma once

#include <QString>

#include <stdexcept>

namespace tamu::store {

// The one error the data store raises. The programs' top level turns it into the run-time
// error report; nothing in the store shows anything.
class StoreError : public std::runtime_error {
public:
    enum class Kind {
        MissingFile,     // opened for reading, length taken or copied, but not there
        PastEnd,         // a field asked for at the end of the file
        OutOfRange,      // a number that does not fit its 16-bit receiver
        NotANumber,      // a field that must hold a number holds something else
        NothingToDelete, // a delete by name or pattern that matched no file
        WriteFailed,     // a create, write, rename or delete that the system refused
        ReadFailed,      // a read that the system refused
        Unencodable,     // a text with a character the code page cannot hold
        Undecodable,     // bytes in a file that are no character of the code page
        QuoteInText,     // a text field with a double quote, which would not read back
    };

    // line and field count from 1; 0 means "not about a record line".
    StoreError(Kind kind, QString file, QString detail = {}, int line = 0, int field = 0);

    Kind kind() const { return m_kind; }
    const QString& file() const { return m_file; }
    const QString& detail() const { return m_detail; }
    int line() const { return m_line; }
    int field() const { return m_field; }

    // Japanese text for the user: what failed, on which file, at which line and field.
    QString message() const;

private:
    Kind m_kind;
    QString m_file;
    QString m_detail;
    int m_line = 0;
    int m_field = 0;
};

} // namespace tamu::store

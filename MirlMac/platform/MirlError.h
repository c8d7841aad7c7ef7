#pragma once
#include <QString>
#include <exception>
#include <string>

// Base of every failure the app throws: each carries a user-facing description.
class MirlError : public std::exception
{
public:
    virtual QString description() const = 0;
    const char *what() const noexcept override
    {
        m_what = description().toStdString();
        return m_what.c_str();
    }

private:
    mutable std::string m_what;
};

// A failure that is nothing more than its text.
class SimpleError : public MirlError
{
public:
    explicit SimpleError(QString text) : m_text(std::move(text)) {}
    QString description() const override { return m_text; }

private:
    QString m_text;
};

// Thrown by a flow that was cancelled; distinct from every failure.
class Cancelled : public std::exception
{
public:
    const char *what() const noexcept override { return "cancelled"; }
};

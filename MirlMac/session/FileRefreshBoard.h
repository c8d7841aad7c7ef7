#pragma once
#include <QObject>
#include <QUuid>

// The token that makes every project file tree reload: whoever wants a reload
// assigns a fresh random UUID, and the trees reload when it changes.
class FileRefreshBoard : public QObject
{
    Q_OBJECT
public:
    explicit FileRefreshBoard(QObject *parent = nullptr) : QObject(parent), m_token(QUuid::createUuid()) {}

    QUuid token() const { return m_token; }
    void setToken(const QUuid &token)
    {
        if (token == m_token)
            return;
        m_token = token;
        Q_EMIT tokenChanged();
    }

Q_SIGNALS:
    void tokenChanged();

private:
    QUuid m_token;
};

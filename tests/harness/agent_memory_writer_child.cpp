// Saves one agent's card over and over until it is killed. Round n writes
// "save n" as the card's who and "n" into every work and memory line, so a
// reader can tell whether the three files it finds come from one save.
#include "harness/AgentMemoryStore.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString name = QStringLiteral("Ada");
    for (int round = 0;; ++round) {
        AgentMemoryStore::Card card;
        card.who = QStringLiteral("save %1").arg(round);
        card.mark = QStringLiteral("*");
        for (int line = 0; line < 10; ++line) {
            card.work.append(QStringLiteral("%1 work %2").arg(round).arg(line));
            card.memories.append(QStringLiteral("%1 memory %2").arg(round).arg(line));
        }
        AgentMemoryStore::save(card, name);
        if (round == 0) {
            std::puts("started");
            std::fflush(stdout);
        }
    }
}

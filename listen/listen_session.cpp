// Placeholder until the session lands.
#include "listen_session.h"

namespace Kovtel {

struct ListenSession::Worker
{
};

ListenSession::ListenSession(QObject *parent)
    : QObject(parent)
{}
ListenSession::~ListenSession() = default;
void ListenSession::start(const ListenSource &) {}
void ListenSession::stop() {}

} // namespace Kovtel

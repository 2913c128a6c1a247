#include "app/ipc.h"

#include "platform/ipc_endpoint.h"

#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/log.h>
#include <wx/utils.h>

const wxChar* const velIPC_TOPIC = wxS("SI_TEST");
const wxChar* const velIPC_COMMAND = wxS("showup");

bool MyConnection::OnExecute(const wxString&, const void*, size_t, wxIPCFormat)
{
    // Whatever was sent: the request itself means "show yourself".
    if (m_frame) {
        wxLogMessage("Another start of the panel asked this one to show itself");
        m_frame->Raise();
        // A modal dialog (the settings, a site dialog) is what the user must
        // answer first: it goes above the window, not under it. The one
        // shown last is the one that takes the input.
        for (auto it = wxTopLevelWindows.rbegin(); it != wxTopLevelWindows.rend(); ++it) {
            auto* dialog = wxDynamicCast(*it, wxDialog);
            if (dialog && dialog->IsModal() && dialog->IsShown()) {
                dialog->Raise();
                break;
            }
        }
    }
    return true;
}

const void* MyConnection::OnRequest(const wxString&, const wxString&, size_t*, wxIPCFormat)
{
    return nullptr;
}

bool MyConnection::OnPoke(const wxString&, const wxString&, const void*, size_t, wxIPCFormat)
{
    return false;
}

bool MyConnection::OnStartAdvise(const wxString&, const wxString&)
{
    return false;
}

bool MyConnection::OnStopAdvise(const wxString&, const wxString&)
{
    return false;
}

bool MyConnection::OnAdvise(const wxString&, const wxString&, const void*, size_t, wxIPCFormat)
{
    return false;
}

bool MyConnection::OnDisconnect()
{
    // The server owns its connection and destroys it here; a client's
    // connection is destroyed by its client.
    if (m_server)
        m_server->DropConnection();
    return true;
}

MyServer::~MyServer()
{
    DropConnection();
}

wxConnectionBase* MyServer::OnAcceptConnection(const wxString& topic)
{
    if (m_connection || topic != velIPC_TOPIC)
        return nullptr;
    m_connection = new MyConnection(m_frame, this);
    return m_connection;
}

void MyServer::DropConnection()
{
    if (!m_connection)
        return;
    MyConnection* connection = m_connection;
    m_connection = nullptr;
    connection->Disconnect();
    delete connection;
}

MyClient::~MyClient()
{
    if (m_connection) {
        m_connection->Disconnect();
        delete m_connection;
    }
}

bool MyClient::Connect(const wxString& host, const wxString& service, const wxString& topic)
{
    m_connection = static_cast<MyConnection*>(MakeConnection(host, service, topic));
    return m_connection != nullptr;
}

wxConnectionBase* MyClient::OnMakeConnection()
{
    return new MyConnection(nullptr, nullptr);
}

bool velAskRunningInstanceToShowUp(const wxString& instanceName, int timeoutMs)
{
    // A panel that took the connection but never answers (stopped, or hung)
    // would hold this start for the socket's ten minutes.
    velPlatform::SocketDeadline deadline(timeoutMs);
    MyClient client;
    if (!client.Connect(wxGetHostName(), velPlatform::IpcSocketPath(instanceName), velIPC_TOPIC))
        return false;
    return client.GetConnection()->Execute(velIPC_COMMAND) && !deadline.Expired();
}

// The single-instance IPC: the first panel offers a service named after its
// instance; a second start of the same executable connects with topic
// "SI_TEST", executes "showup" and ends, and the first window comes to the
// front. The transport is wxWidgets' socket IPC over a Unix socket private to
// the user. All callbacks arrive on the GUI thread.
#pragma once

#include <wx/ipc.h>

class wxFrame;
class MyServer;

extern const wxChar* const velIPC_TOPIC;   // "SI_TEST"
extern const wxChar* const velIPC_COMMAND; // "showup"

class MyConnection : public wxConnection {
public:
    // Server side: the frame to raise and the owning server. Client side: both null.
    MyConnection(wxFrame* frame, MyServer* server) : m_frame(frame), m_server(server) {}

    bool OnExecute(const wxString& topic, const void* data, size_t size, wxIPCFormat format) override;
    const void* OnRequest(const wxString& topic, const wxString& item, size_t* size,
                          wxIPCFormat format) override;
    bool OnPoke(const wxString& topic, const wxString& item, const void* data, size_t size,
                wxIPCFormat format) override;
    bool OnStartAdvise(const wxString& topic, const wxString& item) override;
    bool OnStopAdvise(const wxString& topic, const wxString& item) override;
    bool OnAdvise(const wxString& topic, const wxString& item, const void* data, size_t size,
                  wxIPCFormat format) override;
    bool OnDisconnect() override;

private:
    wxFrame* m_frame;
    MyServer* m_server;
};

// Serves one client at a time.
class MyServer : public wxServer {
public:
    explicit MyServer(wxFrame* frame) : m_frame(frame) {}
    ~MyServer() override;

    wxConnectionBase* OnAcceptConnection(const wxString& topic) override;
    void DropConnection();
    bool IsServing() const { return m_connection != nullptr; }

private:
    MyConnection* m_connection = nullptr;
    wxFrame* m_frame;
};

class MyClient : public wxClient {
public:
    ~MyClient() override;

    bool Connect(const wxString& host, const wxString& service, const wxString& topic);
    MyConnection* GetConnection() const { return m_connection; }
    wxConnectionBase* OnMakeConnection() override;

private:
    MyConnection* m_connection = nullptr;
};

// Asks the instance that holds `instanceName` to show its window. Answers
// whether one was there to take the request within `timeoutMs`.
bool velAskRunningInstanceToShowUp(const wxString& instanceName, int timeoutMs);

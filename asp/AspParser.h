#pragma once
// The page host of one connection: owns the page's Request, Response and Server objects,
// finds the visitor's Session, registers the five intrinsic objects with the engine,
// translates and runs the page, and writes the session cookie afterwards.
// Translation (MakeTranslatedPage) is separate from running so that a page's program can be
// kept and run again.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "asp/PageCache.h"
#include "asp/ScriptEngine.h"
#include "asp/ServerObject.h"
#include "objects/RequestObject.h"
#include "objects/ResponseObject.h"
#include "state/SessionObject.h"

namespace velka {

class CAspContext;

// Translates an expanded page into its program; null when a "<%" is never closed.
std::shared_ptr<TranslatedPage> MakeTranslatedPage(std::string_view page);

class CAspParser final : public CScriptEngine {
public:
    CAspParser();
    ~CAspParser() override;

    // Before the page: folders, the page text, the request's data.
    void SetPageFolder(std::string_view folder) { server_->SetCurrentFolder(folder); }
    void SetRootFolder(std::string_view folder) { server_->SetRootFolder(folder); }
    bool LoadPage(std::string_view path, std::string& expanded,
                  std::vector<FileStamp>* files = nullptr);
    void LoadQueryString(std::string_view text) { request_->LoadQueryString(text); }
    void LoadForm(std::string_view text) { request_->LoadForm(text); }
    void ParseCookieHeader(std::string_view value) { request_->LoadCookies(value); }

    // Creates the engine, finds the page's session and registers the five objects.
    bool InitScript(CAspContext& context);
    // Translates and runs the page. True when it ran to its end or was ended by
    // Response.End / Response.Redirect; false with the error report in ErrorText(), or with
    // an empty error text when the page could not be translated.
    bool RunPage(std::string_view page);
    // Runs a page translated before (RunPage without its first step).
    bool RunTranslated(std::shared_ptr<const TranslatedPage> program);

    // After the page.
    const std::string& GetOutput() const noexcept { return response_->GetOutput(); }
    const std::string& GetRedirect() const noexcept { return response_->GetRedirect(); }
    const std::string& GetErrorText() const noexcept { return ErrorText(); }
    bool GetSetCookieHeaders(std::string& out) { return response_->GetSetCookieHeaders(out); }
    const std::string& ProgramText() const noexcept;

    CRequestObject& Request() noexcept { return *request_; }
    CResponseObject& Response() noexcept { return *response_; }
    CServerObject& Server() noexcept { return *server_; }
    CSessionObject* Session() noexcept { return session_.get(); }

    std::string GetSourceExcerpt(uint32_t line, uint32_t count) const override;
    Ref<IDispatch> GetItem(std::u16string_view name) override;

private:
    Ref<CRequestObject> request_;
    Ref<CResponseObject> response_;
    Ref<CServerObject> server_;
    Ref<CSessionObject> session_;
    std::shared_ptr<const TranslatedPage> program_;
    CAspContext* context_ = nullptr;
};

}  // namespace velka

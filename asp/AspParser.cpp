#include "asp/AspParser.h"

#include "asp/ErrorReport.h"
#include "asp/PageLoader.h"
#include "asp/Translate.h"
#include "automation/Text.h"
#include "state/AspContext.h"

namespace velka {
namespace {

enum : uint32_t {
    kObjectFlags = vbs::kItemIsVisible | vbs::kItemIsPersistent,  // 0x42
    kRequestFlags = kObjectFlags | vbs::kItemGlobalMembers,       // 0x4A
};

constexpr std::u16string_view kResponse = u"Response";
constexpr std::u16string_view kRequest = u"Request";
constexpr std::u16string_view kServer = u"Server";
constexpr std::u16string_view kSession = u"Session";
constexpr std::u16string_view kApplication = u"Application";

}  // namespace

CAspParser::CAspParser()
    : request_(MakeRef<CRequestObject>()),
      response_(MakeRef<CResponseObject>()),
      server_(MakeRef<CServerObject>()) {
    response_->SetStopHandler([this] { StopScript(); });
}

CAspParser::~CAspParser() {
    ReleaseEngine();
    response_->SetStopHandler({});
    if (session_) {
        session_->ReleaseHolder();
        session_ = nullptr;
    }
}

bool CAspParser::LoadPage(std::string_view path, std::string& expanded,
                          std::vector<FileStamp>* files) {
    return velka::LoadPage(*server_, path, expanded, errorText_, 0, files);
}

bool CAspParser::InitScript(CAspContext& context) {
    context_ = &context;
    if (!CreateEngine()) return false;
    std::string token(request_->Cookies().GetSessionCookie()->GetValue());
    if (token.size() <= 2) token.clear();
    if (session_) session_->ReleaseHolder();
    session_ = context.Sessions().FindOrCreate(token);
    session_->SetOwner(&context);
    // A token the store does not know is answered as if the client had sent none: the
    // blank session cookie tells the browser to drop it.
    if (!token.empty() && session_->GetToken().empty()) {
        request_->Cookies().GetSessionCookie()->SetValue();
    }
    const std::pair<std::u16string_view, uint32_t> items[] = {
        {kResponse, kObjectFlags}, {kRequest, kRequestFlags},    {kServer, kObjectFlags},
        {kSession, kObjectFlags},  {kApplication, kObjectFlags},
    };
    for (const auto& [name, flags] : items) {
        if (!AddObject(name, flags)) return false;
    }
    response_->SetCookies(request_->CookiesRef());
    return true;
}

std::shared_ptr<TranslatedPage> MakeTranslatedPage(std::string_view page) {
    auto translated = std::make_shared<TranslatedPage>();
    if (!TranslatePage(page, translated->program)) return nullptr;
    translated->wide = Utf8ToUtf16(translated->program);
    return translated;
}

bool CAspParser::RunPage(std::string_view page) {
    std::shared_ptr<TranslatedPage> translated;
    try {
        translated = MakeTranslatedPage(page);
    } catch (...) {
    }
    if (!translated) {
        CloseEngine();
        return false;
    }
    return RunTranslated(std::move(translated));
}

bool CAspParser::RunTranslated(std::shared_ptr<const TranslatedPage> program) {
    program_ = std::move(program);
    response_->Clear();
    bool ran = false;
    try {
        if (!ParseProgram(program_->wide)) {
            CloseEngine();
            return false;
        }
        ran = RunProgram();
        CloseEngine();
        if (session_) ApplySessionCookie(*session_, request_->Cookies());
    } catch (...) {
        CloseEngine();
        return false;
    }
    return ran || response_->IsEnded();
}

Ref<IDispatch> CAspParser::GetItem(std::u16string_view name) {
    if (NameEquals(name, kResponse)) return response_;
    if (NameEquals(name, kRequest)) return request_;
    if (NameEquals(name, kServer)) return server_;
    if (NameEquals(name, kSession)) return session_;
    if (NameEquals(name, kApplication) && context_) return context_->ApplicationRef();
    return nullptr;
}

const std::string& CAspParser::ProgramText() const noexcept {
    static const std::string none;
    return program_ ? program_->program : none;
}

std::string CAspParser::GetSourceExcerpt(uint32_t line, uint32_t count) const {
    return SourceExcerpt(ProgramText(), line, count);
}

}  // namespace velka

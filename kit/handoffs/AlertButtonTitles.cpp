/*
 * Finds the button that accepts or dismisses an alert by looking its title up in ordered lists of
 * known titles. The listed rows and the titles on screen pass through the same key function, so
 * plain string equality is enough to compare them. Row order is preference: the search walks the
 * rows first and the buttons second, so an earlier row beats an earlier place on screen. Only
 * accepting has a fallback, by the beginning of a title.
 */
#include "handoffs/AlertButtonTitles.h"

#include "foundation/Text.h"

namespace tolvane::TolvaneTools {

namespace {

// Order decides here: the "while using" grants stand before plain "Allow", and that before general
// words such as "OK". With the buttons "OK" and "Allow", accept picks "Allow". The VPN check of
// handle_alert reads this list too, so a title added here also counts there as accepting.
constexpr std::string_view acceptRows[] = {
    "Allow While Using App",
    "While Using the App",
    "Permitir al usar la app",
    "Al usar la app",
    "Permitir mientras se usa la app",
    "Autoriser lorsque l'app est active",
    "Lorsque l'app est active",
    "Beim Verwenden der App erlauben",
    "Beim Verwenden der App",
    "Consenti mentre usi l'app",
    "Mentre usi l'app",
    "Permitir Durante o Uso do App",
    "Durante o Uso do App",
    "При использовании приложения",
    "Разрешить при использовании приложения",
    "Appの使用中は許可",
    "Appの使用中",
    "使用App时允许",
    "使用App期间",
    "使用App期間允許",
    "使用App時允許",
    "앱을 사용하는 동안 허용",
    "앱을 사용하는 동안",
    "Cho phép khi dùng ứng dụng",
    "Khi dùng ứng dụng",
    "Sta toe bij gebruik van app",
    "Bij gebruik van app",
    "Uygulamayı Kullanırken İzin Ver",
    "Pozwalaj, gdy używam aplikacji",
    "Allow",
    "Allow Full Access",
    "Allow Access to All Photos",
    "Allow All",
    "Only This Time",
    "Permitir",
    "Permitir acceso total",
    "Permitir acceso a todas las fotos",
    "Permitir todo",
    "Solo esta vez",
    "Autoriser",
    "Autoriser l'accès complet",
    "Autoriser l'accès à toutes les photos",
    "Autoriser tout",
    "Erlauben",
    "Zulassen",
    "Vollen Zugriff erlauben",
    "Zugriff auf alle Fotos erlauben",
    "Alle erlauben",
    "Consenti",
    "Consenti accesso completo",
    "Consenti l'accesso a tutte le foto",
    "Consenti tutto",
    "Permitir Acesso Total",
    "Permitir Acesso a Todas as Fotos",
    "Permitir Tudo",
    "Разрешить",
    "Разрешить полный доступ",
    "Разрешить доступ ко всем фото",
    "Разрешить все",
    "許可",
    "フルアクセスを許可",
    "すべての写真へのアクセスを許可",
    "允许",
    "允许完全访问",
    "允许访问所有照片",
    "允許",
    "允許完整取用",
    "허용",
    "전체 접근 허용",
    "Cho phép",
    "Cho phép truy cập đầy đủ",
    "Sta toe",
    "Geef volledige toegang",
    "İzin Ver",
    "Pozwól",
    "OK",
    "Continue",
    "Turn On",
    "Open",
    "Yes",
    "Aceptar",
    "Continuar",
    "Activar",
    "Abrir",
    "Sí",
    "Continuer",
    "Activer",
    "Ouvrir",
    "Oui",
    "Fortfahren",
    "Weiter",
    "Aktivieren",
    "Einschalten",
    "Öffnen",
    "Ja",
    "Continua",
    "Attiva",
    "Apri",
    "Ativar",
    "Sim",
    "ОК",
    "Продолжить",
    "Включить",
    "Открыть",
    "Да",
    "続ける",
    "オンにする",
    "開く",
    "はい",
    "好",
    "确定",
    "继续",
    "打开",
    "开启",
    "是",
    "確定",
    "繼續",
    "打開",
    "開啟",
    "확인",
    "계속",
    "켜기",
    "열기",
    "예",
    "Tiếp tục",
    "Bật",
    "Mở",
    "Có",
    "Doorgaan",
    "Ga door",
    "Schakel in",
    "Tamam",
    "Devam",
    "Allow Paste",
    "Permitir pegar",
    "Autoriser le collage",
    "Einsetzen erlauben",
    "Consenti incolla",
    "Permitir colar",
    "Разрешить вставку",
    "ペーストを許可",
    "允许粘贴",
    "允許貼上",
    "붙여넣기 허용",
    "Cho phép dán",
    "Sta plakken toe",
};

// Refusals of a permission stand before general words, so "Don't Allow" wins over "Cancel" when an
// alert has both. These titles can't be taken for accepting ones by the "Allow" inside them,
// because listed titles are compared whole.
constexpr std::string_view dismissRows[] = {
    "Don't Allow",
    "Ask App Not to Track",
    "No permitir",
    "Pedir a la app que no rastree",
    "Ne pas autoriser",
    "Demander à l'app de ne pas suivre",
    "Nicht erlauben",
    "Nicht zulassen",
    "App bitten, kein Tracking durchzuführen",
    "Non consentire",
    "Chiedi all'app di non tracciare",
    "Não Permitir",
    "Pedir ao App para Não Rastrear",
    "Не разрешать",
    "Запретить",
    "Попросить приложение не отслеживать",
    "許可しない",
    "Appにトラッキングしないように要求",
    "不允许",
    "要求App不跟踪",
    "不允許",
    "要求App不要追蹤",
    "허용 안 함",
    "앱에 추적 금지 요청",
    "Không cho phép",
    "Yêu cầu ứng dụng không theo dõi",
    "Sta niet toe",
    "Vraag app om niet te volgen",
    "İzin Verme",
    "Nie pozwalaj",
    "Not Now",
    "Cancel",
    "Close",
    "No",
    "Later",
    "Dismiss",
    "Ignore",
    "Deny",
    "Ahora no",
    "Cancelar",
    "Cerrar",
    "Más tarde",
    "Descartar",
    "Ignorar",
    "Denegar",
    "Pas maintenant",
    "Annuler",
    "Fermer",
    "Non",
    "Plus tard",
    "Refuser",
    "Jetzt nicht",
    "Abbrechen",
    "Schließen",
    "Nein",
    "Später",
    "Ignorieren",
    "Ablehnen",
    "Non ora",
    "Annulla",
    "Chiudi",
    "Più tardi",
    "Ignora",
    "Rifiuta",
    "Agora Não",
    "Fechar",
    "Não",
    "Mais Tarde",
    "Recusar",
    "Не сейчас",
    "Отменить",
    "Отмена",
    "Закрыть",
    "Нет",
    "Позже",
    "Отклонить",
    "今はしない",
    "キャンセル",
    "閉じる",
    "いいえ",
    "後で",
    "以后",
    "暂不",
    "取消",
    "关闭",
    "否",
    "稍后",
    "拒绝",
    "以後",
    "暫時不要",
    "關閉",
    "稍後",
    "拒絕",
    "나중에",
    "지금 안 함",
    "취소",
    "닫기",
    "아니요",
    "거부",
    "Không phải bây giờ",
    "Để sau",
    "Hủy",
    "Đóng",
    "Không",
    "Bỏ qua",
    "Từ chối",
    "Niet nu",
    "Annuleer",
    "Sluit",
    "Nee",
    "Negeer",
    "Weiger",
    "Şimdi Değil",
    "İptal",
    "Nie teraz",
    "Anuluj",
    "Don't Allow Paste",
    "No permitir pegar",
    "Ne pas autoriser le collage",
    "Einsetzen nicht erlauben",
    "Non consentire incolla",
    "Não permitir colar",
    "Не разрешать вставку",
    "ペーストを許可しない",
    "不允许粘贴",
    "不允許貼上",
    "붙여넣기 허용 안 함",
    "Không cho phép dán",
    "Sta plakken niet toe",
};

// Kept with its trailing blank; the key trims it.
constexpr std::string_view acceptPrefixRows[] = {"Share All "};

// Keeps the order of the rows, which the search relies on as preference; N comes from the array
// itself, so a new row needs no count changed.
template <std::size_t N>
std::vector<std::string> keys(const std::string_view (&rows)[N]) {
    std::vector<std::string> out;
    out.reserve(N);
    for (auto row : rows) out.push_back(alertTitleKey(row));
    return out;
}

}  // namespace

// " Não Permitir " becomes "nao permitir", and "Don’t Allow" becomes "don't allow". Width is not
// folded, so full-width letters stay different from ordinary ones. Rows and on-screen titles must
// both go through here, or they stop matching.
std::string alertTitleKey(std::string_view title) {
    std::string key =
        text::trimmed(text::folded(title, {.caseInsensitive = true, .diacriticInsensitive = true, .widthInsensitive = false}));
    static constexpr std::string_view rightQuote = "\u2019";
    // The quotation mark takes several bytes in UTF-8 and its replacement one, so the search goes
    // on one byte after the new apostrophe.
    for (auto at = key.find(rightQuote); at != std::string::npos; at = key.find(rightQuote, at + 1))
        key.replace(at, rightQuote.size(), "'");
    return key;
}

const std::vector<std::string>& acceptButtonTitles() {
    // A local static is initialized once even when several threads arrive together, and the
    // reference returned stays valid while the program runs.
    static const std::vector<std::string> titles = keys(acceptRows);
    return titles;
}

const std::vector<std::string>& dismissButtonTitles() {
    static const std::vector<std::string> titles = keys(dismissRows);
    return titles;
}

const std::vector<std::string>& acceptTitlePrefixes() {
    // Trimming turns "Share All " into "share all", which begins the key of "Share All 12 Photos"
    // and also equals that of a bare "Share All".
    static const std::vector<std::string> prefixes = keys(acceptPrefixRows);
    return prefixes;
}

// The index returned refers to `buttonTitles`, since one key is made per title in the same order.
// An empty list of buttons gives nothing.
std::optional<std::size_t> alertButtonIndex(const std::vector<std::string>& buttonTitles, std::string_view action) {
    std::vector<std::string> buttons;
    buttons.reserve(buttonTitles.size());
    for (const auto& title : buttonTitles) buttons.push_back(alertTitleKey(title));

    const bool dismiss = action == "dismiss";
    // Rows outside, buttons inside: for a dismiss with "Cancel" first and "Not Now" second on
    // screen, the row "Not Now" comes earlier, so the result is 1.
    for (const auto& listed : dismiss ? dismissButtonTitles() : acceptButtonTitles())
        for (std::size_t i = 0; i < buttons.size(); ++i)
            if (buttons[i] == listed) return i;
    // Without this return a dismiss would go on to the accepting prefixes and could pick "Share
    // All 12 Photos".
    if (dismiss) return std::nullopt;
    // Here the buttons are the outer loop, so among several that begin with a prefix the first on
    // screen wins.
    for (std::size_t i = 0; i < buttons.size(); ++i)
        for (const auto& prefix : acceptTitlePrefixes())
            if (buttons[i].starts_with(prefix)) return i;
    return std::nullopt;
}

}  // namespace tolvane::TolvaneTools

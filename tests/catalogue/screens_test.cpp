// The installer in German, French and Russian, read off the screen: the
// run's own texts, the kit's labels and the help line come from the
// catalogues that the build compiles into the package; the product and
// action names inside them stay as they are; every text and button stays
// inside its window; and the fixed button rows are padded by the byte
// lengths of their translated labels, so that multi-byte labels leave a row
// short of its width.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keycases.h"
#include "sandbox.h"
#include "term.h"

namespace catalogue_screens_test {

using term::Term;

namespace {

// What each language shows. Texts that a window may wrap are compared
// with the window's lines joined by single blanks.
struct Language {
  const char *code;
  const char *header, *helpLine;
  const char *welcomeTitle, *welcomeText, *next, *cancel;
  const char *warning, *sure, *yes, *no;
  const char *confirmText, *status;
  const char *finishTitle, *finishText, *exitLabel, *reboot;
  // The other fixed rows' labels: Install/Skip, Accept/Decline, Agree/Disagree.
  const char *install, *skip, *accept, *decline, *agree, *disagree;
};

const Language kLanguages[] = {
    {"de", "Corvane Tools – Installation. © 2026 Corvane. Alle Rechte vorbehalten.",
     "  <Tab> wechselt das Element  |  <Leertaste> wählt aus  |  <Esc> bricht ab",
     "Installationsprogramm für Corvane Tools",
     "Willkommen beim Installationsprogramm für Corvane Tools! Informationen zur Installation "
     "von Corvane Tools finden Sie im Installationshandbuch",
     "Weiter >", "Abbrechen", "Warnung", "Möchten Sie die Installation wirklich abbrechen?",
     " Ja ", " Nein ", "Sie sind im Begriff, Corvane Tools zu installieren.",
     "Bitte warten Sie: „installing“ wird ausgeführt", "Installation von Corvane Tools abgeschlossen",
     "Die Installation von Corvane Tools for Linux wurde erfolgreich abgeschlossen.", " Beenden ",
     "Neu starten", "Installieren", " Überspringen ", " Annehmen ", " Ablehnen ", " Zustimmen ",
     " Nicht zustimmen "},
    {"fr", "Installation de Corvane Tools. © 2026 Corvane. Tous droits réservés.",
     "  <Tab> change d'élément  |  <Espace> sélectionne  |  <Échap> annule",
     "Programme d'installation de Corvane Tools",
     "Bienvenue dans l'installation de Corvane Tools\u00a0! Le guide d'installation fourni avec "
     "ce paquet explique comment installer Corvane Tools",
     "Suivant >", "Annuler", "Avertissement", "Voulez-vous vraiment annuler l'installation\u00a0?",
     " Oui ", " Non ", "Vous êtes sur le point d'installer Corvane Tools.",
     "Veuillez patienter\u00a0: «\u00a0installing\u00a0» en cours",
     "Installation de Corvane Tools terminée",
     "L'installation de Corvane Tools for Linux s'est terminée avec succès.", " Quitter ",
     "Redémarrer", "Installer", " Passer ", " Accepter ", " Refuser ", " J'accepte ", " Je refuse "},
    {"ru", "Установка Corvane Tools. © 2026 Corvane. Все права защищены.",
     "  <Tab> — переход между элементами  |  <Пробел> — выбор  |  <Esc> — отмена",
     "Программа установки Corvane Tools",
     "Вас приветствует программа установки Corvane Tools! Сведения об установке Corvane Tools "
     "приведены",
     "Далее >", "Отмена", "Предупреждение", "Вы действительно хотите прервать установку?", " Да ",
     " Нет ", "Сейчас начнётся установка Corvane Tools.",
     "Подождите, пожалуйста: выполняется «installing»", "Установка Corvane Tools завершена",
     "Установка Corvane Tools for Linux успешно завершена.", " Выход ", "Перезагрузить",
     "Установить", " Пропустить ", " Принять ", " Отклонить ", " Согласиться ", " Отказаться "},
};

// The language's code names the case in test names and messages.
void PrintTo(const Language &l, std::ostream *os) { *os << l.code; }

const std::string kBar = "\u2502";

// Screen columns of a UTF-8 text whose characters are all one column wide.
int columns(const std::string &s) {
  int n = 0;
  for (unsigned char ch : s) n += (ch & 0xC0) != 0x80;
  return n;
}

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string trim(const std::string &s) {
  std::string r = rtrim(s);
  size_t start = r.find_first_not_of(' ');
  return start == std::string::npos ? "" : r.substr(start);
}

// A window's frame, in screen cells: the corner columns and rows.
struct Frame {
  int top = -1, left = -1, right = -1, bottom = -1;
};

// The window whose title is title: from the title on its top edge out to
// the corners.
Frame frame_of(Term &t, const std::string &title) {
  Frame f;
  auto [row, col] = t.find("┤ " + title + " ├");
  if (row < 0) return f;
  f.top = row;
  for (int c = col; c >= 0 && f.left < 0; --c)
    if (t.cells(row, c, 1) == "┌") f.left = c;
  for (int c = col; c < t.cols() && f.right < 0; ++c)
    if (t.cells(row, c, 1) == "┐") f.right = c;
  for (int r = row + 1; r < t.rows() && f.bottom < 0 && f.left >= 0; ++r)
    if (t.cells(r, f.left, 1) == "└") f.bottom = r;
  return f;
}

// The window's inside, line by line trimmed and joined by single blanks.
std::string text_of(Term &t, const Frame &f) {
  std::string out;
  for (int r = f.top + 1; r < f.bottom; ++r) {
    std::string line = trim(t.cells(r, f.left + 1, f.right - f.left - 1));
    if (line.empty()) continue;
    if (!out.empty()) out += ' ';
    out += line;
  }
  return out;
}

// The full button labelled label stands whole inside the window, its
// shadow column included.
testing::AssertionResult button_inside(Term &t, const Frame &f, const std::string &label) {
  std::string face = kBar + " " + label + " " + kBar;
  auto [r, c] = t.find(face, f.top);
  if (r < 0 || r >= f.bottom) return testing::AssertionFailure() << "no button '" << label << "'";
  if (c <= f.left || c + columns(face) >= f.right)
    return testing::AssertionFailure() << "button '" << label << "' at column " << c
                                       << " leaves the window " << f.left << ".." << f.right;
  return testing::AssertionSuccess();
}

class InEachLanguage : public testing::TestWithParam<Language> {};

// Welcome, the Cancel confirmation taken back, the confirmation of the
// action, the status window of the install and the finish screen, all in
// one run.
TEST_P(InEachLanguage, TheRunSpeaksIt) {
  const Language &l = GetParam();
  Sandbox sb;
  Term t(sb.run({std::string("LANGUAGE=") + l.code, "CVN_PM_CHECK=0", "CVN_INSTALL_DELAY=2"}));

  ASSERT_TRUE(t.waitFor("┤ " + std::string(l.welcomeTitle) + " ├"));
  EXPECT_EQ(rtrim(t.row(0)), l.header);
  EXPECT_EQ(rtrim(t.row(t.rows() - 1)), l.helpLine);
  Frame welcome = frame_of(t, l.welcomeTitle);
  EXPECT_NE(text_of(t, welcome).find(l.welcomeText), std::string::npos) << t.dump();
  EXPECT_TRUE(button_inside(t, welcome, l.next)) << t.dump();
  EXPECT_TRUE(button_inside(t, welcome, l.cancel)) << t.dump();
  EXPECT_TRUE(focused_on(t, l.next)) << t.dump();

  t.send(term::kTab);
  t.send(term::kEnter);
  ASSERT_TRUE(t.waitFor(l.sure));
  Frame cancel = frame_of(t, l.warning);
  EXPECT_EQ(text_of(t, cancel).find(l.sure), 0u) << t.dump();
  EXPECT_TRUE(button_inside(t, cancel, l.yes)) << t.dump();
  EXPECT_TRUE(button_inside(t, cancel, l.no)) << t.dump();
  EXPECT_TRUE(focused_on(t, l.no)) << t.dump();
  t.send(term::kEnter);
  ASSERT_TRUE(t.waitGone(l.sure));

  t.send(term::kShiftTab);
  t.send(term::kEnter);
  ASSERT_TRUE(t.waitUntil(
      [&] { return text_of(t, frame_of(t, l.warning)).find(l.confirmText) != std::string::npos; },
      l.confirmText));
  t.send(term::kEnter);

  ASSERT_TRUE(t.waitFor(l.status));
  ASSERT_TRUE(t.waitFor("┤ " + std::string(l.finishTitle) + " ├", 15000));
  Frame finish = frame_of(t, l.finishTitle);
  EXPECT_NE(text_of(t, finish).find(l.finishText), std::string::npos) << t.dump();
  EXPECT_TRUE(button_inside(t, finish, l.exitLabel)) << t.dump();
  EXPECT_TRUE(button_inside(t, finish, l.reboot)) << t.dump();
  EXPECT_EQ(rtrim(t.row(t.rows() - 1)), l.helpLine);
  t.send(term::kF12);
  term::Exit e = t.waitExit();
  EXPECT_TRUE(e.ended);
  EXPECT_EQ(e.code, 0);
}

// Each fixed row alone in a window (the kit's "buttonrow"), W = 60: the
// first button's left padding is 60 - (the labels' byte lengths) - 12, so
// a label with multi-byte characters ends the row short of 59 columns by
// the bytes it has beyond its columns.
TEST_P(InEachLanguage, FixedButtonRowsArePaddedByByteLength) {
  const Language &l = GetParam();
  struct Row {
    const char *name;
    std::string first, second;
  } rows[] = {
      {"install", l.next, l.cancel},
      {"install2", l.install, l.skip},
      {"license", l.accept, l.decline},
      {"cep", l.agree, l.disagree},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Sandbox sb;
    Term t(sb.kitRun({"buttonrow", row.name, "60"}, {std::string("LANGUAGE=") + l.code}));
    ASSERT_TRUE(t.waitFor(row.second));
    Frame f = frame_of(t, "Row");
    ASSERT_GE(f.right, 0) << t.dump();
    int pad = 60 - static_cast<int>(row.first.size() + row.second.size()) - 12;
    int w1 = columns(row.first), w2 = columns(row.second);
    int grid = f.left + 2;  // the row's grid starts one column inside the frame
    EXPECT_EQ(t.find(row.first, f.top).second, grid + pad + 2) << t.dump();
    EXPECT_EQ(t.find(row.second, f.top).second, grid + pad + w1 + 5 + 1 + 2) << t.dump();
    int width = pad + (w1 + 5) + 1 + (w2 + 5);
    EXPECT_EQ(f.right - f.left - 1, width + 2) << t.dump();
    int extraBytes = static_cast<int>(row.first.size() + row.second.size()) - w1 - w2;
    EXPECT_EQ(width, 59 - extraBytes);
    t.send(term::kF12);
    EXPECT_TRUE(t.waitExit().ended);
  }
}

INSTANTIATE_TEST_SUITE_P(Catalogue, InEachLanguage, testing::ValuesIn(kLanguages),
                         [](const testing::TestParamInfo<Language> &info) {
                           return std::string(info.param.code);
                         });

// No catalogue for the language: the keys themselves are shown.
TEST(Catalogue, WithoutOneTheKeysAreShown) {
  Sandbox sb;
  Term t(sb.run({"LANGUAGE=xx"}));
  ASSERT_TRUE(t.waitFor("┤ Corvane Tools Installer ├"));
  EXPECT_EQ(rtrim(t.row(t.rows() - 1)),
            "  <Tab> to switch between elements  |  <Space> to select  |  <Esc> to cancel");
  Frame welcome = frame_of(t, "Corvane Tools Installer");
  EXPECT_EQ(text_of(t, welcome).find("Welcome to Corvane Tools Installer!"), 0u) << t.dump();
  EXPECT_TRUE(button_inside(t, welcome, "Next >")) << t.dump();
  EXPECT_TRUE(button_inside(t, welcome, "Cancel")) << t.dump();
  t.send(term::kTab);
  t.send(term::kEnter);
  ASSERT_TRUE(t.waitFor("      Are you sure you want to cancel?"));
  t.send(term::kTab);  // from " No " to " Yes "
  t.send(term::kEnter);
  EXPECT_EQ(t.waitExit().code, 0);
}

}  // namespace

}  // namespace catalogue_screens_test

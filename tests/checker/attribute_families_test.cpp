// The attribute-list families A to G of the checker and the silent lists: for
// each message of each family, a snippet and the checker's exact output
// (the echoed line, then the numbered message).
#include "checker_test_support.h"

namespace kivora::test {
namespace {

// expect_cases pairs each snippet with the checker's exact output, which is empty when the snippet
// is accepted. kivDbQuery messages name the tag kivQuery. "Missing = after" is used when the text
// ends after a keyword, and "No = after" when another token follows. A quoted value or #...#
// expression holding a blank is a syntax error. Text ending before '>' gives "Missing >", while a
// new tag opened before '>' gives the improper-end message. Tag and keyword names match without
// regard to case.
TEST(AttributeFamilyA, DbQueryWrittenKivQuery) {
  expect_cases({
      {R"(<kivDbQuery Name="q" DataSource="ds" Sql="select * from t" MaxRows=10 Debug>)", ""},
      {"<kivDbQuery Name", "<kivDbQuery Name\n1: Missing = after Name in kivQuery\n"},
      {"<kivDbQuery DataSource x>",
       "<kivDbQuery DataSource x>\n1: No = after DataSource in kivQuery\n"},
      {"<kivDbQuery Sql=", "<kivDbQuery Sql=\n1: Missing Sql parameter after = in kivQuery\n"},
      {"<kivDbQuery MaxRows=>",
       "<kivDbQuery MaxRows=>\n1: Missing MaxRows parameter after = in kivQuery\n"},
      {R"(<kivDbQuery Name="a b">)",
       "<kivDbQuery Name=\"a b\">\n1: Syntax error with the Name parameter in kivQuery\n"},
      {"<kivDbQuery MaxRows=#1 2#>",
       "<kivDbQuery MaxRows=#1 2#>\n1: Syntax error with the MaxRows parameter in kivQuery\n"},
      // Sql is not syntax-checked; MaxRows joins a sign with its number.
      {R"(<kivDbQuery Sql="select a, b from t" MaxRows=-5>)", ""},
      {"<kivDbQuery Foo>", "<kivDbQuery Foo>\n1: Illegal symbol Foo in kivQuery\n"},
      {"<kivDbQuery Name=\"q\"", "<kivDbQuery Name=\"q\"\n1: Missing > in kivQuery\n"},
      {"<kivDbQuery Name=\"q\" <kivAbort>",
       "<kivDbQuery Name=\"q\" <kivAbort>\n1: Inproper end of kivQuery\n"},
      {"<KIVDBQUERY NAME=\"q\" debug>", ""},
  });
}

// Family B names the tag as written, so messages say KIVPRINT, kivPrint or kivMail. Group followed
// by another token gets its own wording, MaxRows has its own missing-value message, and an '='
// followed only by '>' counts as having no parameter. A word outside the keyword list is reported
// token by token, so Attach, its '=' and its quoted value each get a line.
TEST(AttributeFamilyB, PrintAndMailWithTheNameAsWritten) {
  expect_cases({
      {R"(<kivPrint Query="q" MaxRows=5 Group="g" To="a" From="b" Subject="c" CC="d" Type="e"></kivPrint>)",
       ""},
      {"<kivPrint Subject", "<kivPrint Subject\n1: No = after keyword Subject in kivPrint\n"},
      {"<kivPrint CC x></kivPrint>",
       "<kivPrint CC x></kivPrint>\n1: No = after keyword CC in kivPrint\n"},
      {"<kivPrint Group x></kivPrint>",
       "<kivPrint Group x></kivPrint>\n1: Inproper symbol after keyword Group in kivPrint\n"},
      // To: no colon after the number for a wrong token; with it when the
      // text ends.
      {"<kivMail To x></kivMail>", "<kivMail To x></kivMail>\n1 No = after keyword To in kivMail\n"},
      {"<kivMail To", "<kivMail To\n1: No = after keyword To in kivMail\n"},
      {"<kivPrint Query=", "<kivPrint Query=\n1: No parameter after = in kivPrint\n"},
      {"<kivPrint Query=></kivPrint>",
       "<kivPrint Query=></kivPrint>\n1: No parameter after = in kivPrint\n"},
      {"<kivPrint MaxRows=", "<kivPrint MaxRows=\n1: No MaxRows parameter after = in kivPrint\n"},
      {R"(<KIVPRINT Subject="a b"></KIVPRINT>)",
       "<KIVPRINT Subject=\"a b\"></KIVPRINT>\n1: Syntax error with the Subject expression in KIVPRINT\n"},
      // An edge case of the rules: Attach is no keyword of family B.
      {R"(<kivMail To="a@b.c" Attach="f.txt"></kivMail>)",
       "<kivMail To=\"a@b.c\" Attach=\"f.txt\"></kivMail>\n"
       "1: Unknow symbol Attach in kivMail\n"
       "1: Unknow symbol = in kivMail\n"
       "1: Unknow symbol \"f.txt\" in kivMail\n"},
      {"<kivMail To=\"x\"", "<kivMail To=\"x\"\n1: Inproper end of kivMail\n"},
      {"<kivPrint Type=\"x\" <kivAbort></kivPrint>",
       "<kivPrint Type=\"x\" <kivAbort></kivPrint>\n1: Inproper end of kivPrint\n"},
  });
}

// Family C names the tag KivPrintTable in keyword messages and kivPrintTable in the end message.
// HTMLTable, Border and ColHeaders are flags taking no '='. MaxRows and HeaderLines each have
// their own missing-expression message, and an unknown word's message names no tag.
TEST(AttributeFamilyC, PrintTableWrittenKivPrintTable) {
  expect_cases({
      {"<kivPrintTable Query=\"q\" MaxRows=5 ColSpacing=2 HeaderLines=1 HTMLTable Border "
       "ColHeaders></kivPrintTable>",
       ""},
      {"<kivPrintTable Query", "<kivPrintTable Query\n1: Missing = after keyword Query in KivPrintTable\n"},
      {"<kivPrintTable ColSpacing x></kivPrintTable>",
       "<kivPrintTable ColSpacing x></kivPrintTable>\n"
       "1: Inproper symbol after keyword ColSpacing in KivPrintTable\n"},
      {"<kivPrintTable MaxRows=", "<kivPrintTable MaxRows=\n1: Missing MaxRows expression in KivPrintTable\n"},
      {"<kivPrintTable HeaderLines=",
       "<kivPrintTable HeaderLines=\n1: Missing HeaderLInes expression in KivPrintTable\n"},
      {"<kivPrintTable Query=\"a b\"></kivPrintTable>",
       "<kivPrintTable Query=\"a b\"></kivPrintTable>\n1: Syntax error with Query expression in KivPrintTable\n"},
      {"<kivPrintTable Foo></kivPrintTable>", "<kivPrintTable Foo></kivPrintTable>\n1: Unknow symbol Foo\n"},
      {"<kivPrintTable Query=\"q\"", "<kivPrintTable Query=\"q\"\n1: Inproper end of kivPrintTable\n"},
  });
}

// A kivPrintTableCol is checked inside a kivPrintTable, and its messages name KivCol. When the
// text ends inside the column, the table also lacks its closing tag, so the balance message
// follows the column's own message.
TEST(AttributeFamilyD, PrintTableColWrittenKivCol) {
  expect_cases({
      {R"(<kivPrintTable><kivPrintTableCol Width=10 Text="#a#" Header="h" Align="l"></kivPrintTable>)", ""},
      {"<kivPrintTable><kivPrintTableCol Width",
       "<kivPrintTable><kivPrintTableCol Width\n"
       "1: Missing = after keyword Width in KivCol\n"
       "1: Unbalanced kivPrintTable and /kivPrintTable\n"},
      // Other tokens pass silently in family D.
      {"<kivPrintTable><kivPrintTableCol Header x Foo=\"1\"></kivPrintTable>",
       "<kivPrintTable><kivPrintTableCol Header x Foo=\"1\"></kivPrintTable>\n"
       "1: Inproper symbol after keyword Header in KivCol\n"},
      {"<kivPrintTable><kivPrintTableCol Align=></kivPrintTable>",
       "<kivPrintTable><kivPrintTableCol Align=></kivPrintTable>\n1: Missing Align expression in KivCol\n"},
      {"<kivPrintTable><kivPrintTableCol Text=\"a b\"></kivPrintTable>",
       "<kivPrintTable><kivPrintTableCol Text=\"a b\"></kivPrintTable>\n"
       "1: Syntax error with Text expression in KivCol\n"},
      {"<kivPrintTable><kivPrintTableCol Width=\"1\"",
       "<kivPrintTable><kivPrintTableCol Width=\"1\"\n"
       "1: Inproper end of KivCol\n"
       "1: Unbalanced kivPrintTable and /kivPrintTable\n"},
  });
}

// Family E names the tag as written and reports several problems of one tag in token order. The
// token after a keyword without '=' is consumed by that message and not reported again, while Foo
// is still illegal, and TableOwner= followed by '>' reports a missing expression.
TEST(AttributeFamilyE, DbInsertAndUpdateWithTheNameAsWritten) {
  expect_cases({
      {R"(<kivDbInsert DataSource="d" TableName="t" TableOwner="o" TableQualifier="q">)", ""},
      {"<kivDbUpdate TableName", "<kivDbUpdate TableName\n1: Missing = after keyword TableName in kivDbUpdate\n"},
      {"<KivDbUpdate TableName x Foo TableOwner=>",
       "<KivDbUpdate TableName x Foo TableOwner=>\n"
       "1: No = after keyword TableName in KivDbUpdate\n"
       "1: Illegal symbol Foo in KivDbUpdate\n"
       "1: Missing TableOwner expression after = in KivDbUpdate\n"},
      {"<kivDbInsert DataSource=\"a b\">",
       "<kivDbInsert DataSource=\"a b\">\n1: Syntax error with DataSource expression in kivDbInsert\n"},
      {"<kivDbInsert TableQualifier=\"q\"", "<kivDbInsert TableQualifier=\"q\"\n1: Inproper end of kivDbInsert\n"},
  });
}

// Family F groups kivRun, kivFileOpen and the socket tags, each with its own wording for a missing
// '='. In kivSocketOpen, Handle and RetVar must be #...# variables, so a bare word and a quoted
// string are both flagged while Junk passes unreported.
TEST(AttributeFamilyF, RunFileOpenAndSockets) {
  expect_cases({
      {R"(<kivRun Exe="prog" Type="1" inPara="x" outFile="o" timeOut=5>)", ""},
      {"<kivRun outFile", "<kivRun outFile\n1: Missing = after outFile in kivRun\n"},
      {"<kivRun Type x>", "<kivRun Type x>\n1: Without keyword = after Type in kivRun\n"},
      {"<kivRun Exe=", "<kivRun Exe=\n1: Missing exe parameter after = in kivRun\n"},
      {"<kivRun timeOut=#1 2#>", "<kivRun timeOut=#1 2#>\n1: Syntax error with the timeOut parameter in kivRun\n"},
      {"<kivRun Foo>", "<kivRun Foo>\n1: Illegal symbol Foo in kivRun\n"},
      // The engine's capture and password attributes are known words.
      {R"(<kivRun Exe="echo" OutVar="said" Password=#pw# Timeout=5>)", ""},
      {"<kivRun OutVar>", "<kivRun OutVar>\n1: Without keyword = after OutVar in kivRun\n"},
      {"<kivRun Exe=\"p\"", "<kivRun Exe=\"p\"\n1: Inproper end of kivRun\n"},
      // kivFileOpen: Mode, Lock, As and Ret are accepted.
      {R"(<kivFileOpen Name="f" Mode="r" Lock="x" As=#h# Ret=#r#>)", ""},
      {"<kivFileOpen Name x>", "<kivFileOpen Name x>\n1: Without = after keyword Name in kivFileOpen\n"},
      {"<kivFileOpen Name=\"a b\">", "<kivFileOpen Name=\"a b\">\n1: Syntax error with the Name parameter in kivFileOpen\n"},
      {R"(<kivSocketOpen DomainName="h" IPAddress="1" PortNumber=80 Timeout=5 Handle=#h# RetVar=#r#>)", ""},
      {"<kivSocketOpen Handle=h RetVar=\"r\" Junk>",
       "<kivSocketOpen Handle=h RetVar=\"r\" Junk>\n"
       "1: The Handle should be a variable in kivSocketOpen\n"
       "1: The RetVar should be a variable in kivSocketOpen\n"},
      {"<kivSocketOpen PortNumber=", "<kivSocketOpen PortNumber=\n1: Missing PortNumber parameter after = in kivSocketOpen\n"},
      {"<kivSocketOpen DomainName=\"a b\">",
       "<kivSocketOpen DomainName=\"a b\">\n1: Syntax error with the DomainName parameter in kivSocketOpen\n"},
      {"<kivSocketClose RetVar=", "<kivSocketClose RetVar=\n1: Missing RetVar parameter after = in kivSocketClose\n"},
      // Text has no syntax check; the tag is written kivSocketSend.
      {"<kivSocketSendText Handle=#h# Text=\"a b\" RetVar x>",
       "<kivSocketSendText Handle=#h# Text=\"a b\" RetVar x>\n"
       "1: Without = after keyword RetVar in kivSocketSend\n"},
      {"<kivSocketRcvText Handle", "<kivSocketRcvText Handle\n1: Missing = after Handle in kivSocketRcv\n"},
      {"<kivSocketRcvText Handle=#h# Text=#t#", "<kivSocketRcvText Handle=#h# Text=#t#\n1: Inproper end of kivSocketRcv\n"},
  });
}

// kivCookie keyword messages say KivCookie, while the end message says kivCookie. When a tag
// closes with Name or Value lacking a value, the both-values message is added after any others, so
// after the missing-expression message the two share one line. Junk is skipped silently.
TEST(AttributeFamilyG, CookieWrittenKivCookie) {
  expect_cases({
      {R"(<kivCookie Name="n" Value="v" Expires="e" Secure>)", ""},
      {"<kivCookie Name", "<kivCookie Name\n1: Missing = after keyword Name in KivCookie\n"},
      {"<kivCookie Value x Name=\"n\">",
       "<kivCookie Value x Name=\"n\">\n"
       "1: No = after keyword Value in KivCookie\n"
       "1: Both Name and Value parameters must have values in KivCookie\n"},
      // The missing-expression message has no line feed of its own.
      {"<kivCookie Name=\"n\" Value=", "<kivCookie Name=\"n\" Value=\n1: Missing Value expression after = in KivCookie"},
      {"<kivCookie Name=\"n\" Value=>",
       "<kivCookie Name=\"n\" Value=>\n"
       "1: Missing Value expression after = in KivCookie"
       "1: Both Name and Value parameters must have values in KivCookie\n"},
      {"<kivCookie Name=\"a b\" Value=\"v\">",
       "<kivCookie Name=\"a b\" Value=\"v\">\n1: Syntax error with Name expression in KivCookie\n"},
      {"<kivCookie Name=\"n\" Junk>",
       "<kivCookie Name=\"n\" Junk>\n1: Both Name and Value parameters must have values in KivCookie\n"},
      {"<kivCookie Name=\"n\" Value=\"v\"", "<kivCookie Name=\"n\" Value=\"v\"\n1: Inproper end of kivCookie\n"},
  });
}

// The checker doesn't inspect the attribute lists of these tags, including kivInclude, kivEval and
// kivCheck: unknown words, a keyword without '=' and even text ending after '=' produce no output.
TEST(SilentLists, ReportNothing) {
  expect_cases({
      {R"(<kivFileGetLine File="f" Result=#r#><kivFileGetChar File="f" Result=#r#>)", ""},
      {R"(<kivFilePutLine File="f" Value="v"><kivFilePutChar File x><kivFileClose Junk>)", ""},
      {R"(<kivFileDelete Name="f" Ret=#r#><kivFileCopy From="a" To="b"><kivFileRename From>)", ""},
      {R"(<kivGetProfile Section="s" Key="k" Result=#r# File="f" Size=10 Value="v">)", ""},
      {R"(<kivPutProfile Section="s"><kivDbQueryMore Sql="and a = 1"><kivInclude Template="t.kvt">)", ""},
      {R"(<kivEval CodeVar=#c# Ret=#r#><kivCheck CodeFile="f" RetVar=#r# RetFile="g">)", ""},
      {"<kivFileClose File=", ""},
  });
}

}  // namespace
}  // namespace kivora::test

// The localized texts: built-in English defaults and the Qt translation lookup.
#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <QTranslator>
#include <QUrl>
#include <gtest/gtest.h>

#include "app/settings.h"
#include "buildsettings.h"
#include "text/loc.h"

namespace {

// Each row pairs a key name, used only to label failures, with an accessor that takes no arguments
// and the English text expected from it, written as UTF-8. The same shape serves kEntries and the
// local list in DirectDownloadFailuresTellWhatCame.
struct Entry {
    const char* name;
    QString (*accessor)();
    const char* english;
};

// Every entry with a fixed English text, typed from the list of installer texts.
// loc.hearthvaleinfoloaded depends on the site setting and is checked on its own below.
const Entry kEntries[] = {
    {"attemptingtoload", &loc::attemptingtoload,
     "Attempting to load information on the latest version..."},
    {"lang", &loc::lang,
     "en"},
    {"nohearthvalefound", &loc::nohearthvalefound,
     "No Hearthvale archive found, please select it."},
    {"selectfile", &loc::selectfile,
     "Select"},
    {"download", &loc::download,
     "Download"},
    {"install", &loc::install,
     "Install"},
    {"leavehearthvalecustom", &loc::leavehearthvalecustom,
     "Leave existing hearthvale-custom, if any"},
    {"fallback", &loc::fallback,
     "Fallback language:"},
    {"languages", &loc::languages,
     "Don't change\rEnglish\rFrench"},
    {"enjoyinghearthvale", &loc::enjoyinghearthvale,
     "Are you enjoying Hearthvale? Feeling like paying me a cider?"},
    {"actionlog", &loc::actionlog,
     "Action log:"},
    {"credits", &loc::credits,
     "Credits: Minecraft: Mojang, ModLoader: Tolbecka, Forge: Forge Team, Hearthvale & Hearthvale installer: Varnhelm"},
    {"foundvalidforge", &loc::foundvalidforge,
     "Found valid Forge archive: "},
    {"hearthvaletooold", &loc::hearthvaletooold,
     "This Hearthvale archive is too old to be installed with this installer: "},
    {"nodownloadordesktopfound", &loc::nodownloadordesktopfound,
     "Neither the downloads nor the desktop folder could be found. Cancelling."},
    {"downloadinghearthvale", &loc::downloadinghearthvale,
     "Downloading Hearthvale"},
    {"minecraftfolderfound", &loc::minecraftfolderfound,
     "Minecraft folder located at "},
    {"selectminecraftmanually", &loc::selectminecraftmanually,
     "Could not locate the minecraft folder. Please select it manually."},
    {"selectforgearchive", &loc::selectforgearchive,
     "Forge is not installed. Please select the Forge zip archive."},
    {"forgeinstalled", &loc::forgeinstalled,
     "Forge seems to be installed."},
    {"foundvalidhearthvale", &loc::foundvalidhearthvale,
     "Found valid Hearthvale archive: "},
    {"forgearchivefound", &loc::forgearchivefound,
     "Forge is not installed. Forge zip archive found at: "},
    {"hearthvaleuptodate", &loc::hearthvaleuptodate,
     "Hearthvale seems to be installed, at latest version: "},
    {"hearthvalenotinstalled", &loc::hearthvalenotinstalled,
     "Hearthvale does not seem to be installed."},
    {"hearthvalearchivefound", &loc::hearthvalearchivefound,
     "Hearthvale archive located at "},
    {"selectfolderstring", &loc::selectfolderstring,
     "Select Folder"},
    {"directdownload", &loc::directdownload,
     "Direct Download"},
    {"hearthvaleversionunknown", &loc::hearthvaleversionunknown,
     "Hearthvale seems to be installed, at a possibly outdated version: "},
    {"hearthvaleoutofdate", &loc::hearthvaleoutofdate,
     "Hearthvale seems to be installed, but at an outdated version: "},
    {"latestversion", &loc::latestversion,
     "Latest version: "},
    {"releasedon", &loc::releasedon,
     "Released on: "},
    {"changes", &loc::changes,
     "Changes: "},
    {"errorforgedelete", &loc::errorforgedelete,
     "Error when deleting Hearthvale_Forge: "},
    {"errorforgearchiveopen", &loc::errorforgearchiveopen,
     "Error opening Forge archive: "},
    {"forgeextracted", &loc::forgeextracted,
     "Extracted the Forge archive."},
    {"errorminecraftopening", &loc::errorminecraftopening,
     "Error opening Minecraft.jar: "},
    {"minecraftextracted", &loc::minecraftextracted,
     "Extracted minecraft.jar."},
    {"errorhvldelete", &loc::errorhvldelete,
     "Error when deleting Hearthvale_MN: "},
    {"minecraftbackup", &loc::minecraftbackup,
     "Backed-up the old minecraft.jar as minecraft-bck.jar."},
    {"errormetainfdelete", &loc::errormetainfdelete,
     "Error when deleting META_INF: "},
    {"metainfdeleted", &loc::metainfdeleted,
     "Deleted META-INF from expended minecraft.jar"},
    {"errornewminecraftjar", &loc::errornewminecraftjar,
     "Error creating new minecraft.jar: "},
    {"erroraddingfile", &loc::erroraddingfile,
     "Error adding <0> to minecraft.jar: "},
    {"errorcompressingminecraft", &loc::errorcompressingminecraft,
     "Error zipping new minecraft.jar: "},
    {"errorminecraftclosure", &loc::errorminecraftclosure,
     "Error closing new minecraft.jar: "},
    {"forgesuccess", &loc::forgesuccess,
     "Successfully installed Forge."},
    {"installanyway", &loc::installanyway,
     "Install Anyway"},
    {"errorfolderextraction", &loc::errorfolderextraction,
     "Error when attempting to extract <0> folder: "},
    {"hearthvalesuccess", &loc::hearthvalesuccess,
     "Successfully installed Hearthvale."},
    {"updatedlanguages", &loc::updatedlanguages,
     "Updated languages in config-custom.txt."},
    {"nohearthvalecustom", &loc::nohearthvalecustom,
     "config-custom.txt was not changed: there is no hearthvale-custom folder in mods."},
    {"useoldblockids", &loc::useoldblockids,
     "Use Hearthvale 2.0 block and item ids"},
    {"olderversionconfirm", &loc::olderversionconfirm,
     "Are you sure you want to install an ealier version of Hearthvale <0> instead of <1>?"},
    {"olderversionwarning", &loc::olderversionwarning,
     "Villages created with newer versions might not work with older ones."},
    {"hearthvalecancelled", &loc::hearthvalecancelled,
     "Hearthvale installation cancelled."},
    {"hearthvaleinstallconfirm", &loc::hearthvaleinstallconfirm,
     "Are you sure you want to install a new version of Hearthvale?"},
    {"hearthvaleinstallwarning", &loc::hearthvaleinstallwarning,
     "This will remove any changes you might have made to the hearthvale folder."},
    {"errorhearthvaledelete", &loc::errorhearthvaledelete,
     "Error when deleting hearthvale: "},
    {"hearthvaledeleted", &loc::hearthvaledeleted,
     "Deleted old hearthvale directory."},
    {"errorhearthvalecustomdelete", &loc::errorhearthvalecustomdelete,
     "Error when deleting hearthvale-custom: "},
    {"hearthvalecustomdeleted", &loc::hearthvalecustomdeleted,
     "Deleted old hearthvale-custom directory."},
    {"hearthvalearchivedeleted", &loc::hearthvalearchivedeleted,
     "Deleted old hearthvale zip file: "},
    {"folderextractioncomplete", &loc::folderextractioncomplete,
     "Extracted <0> to mods directory."},
};

// No translator is installed in this suite, so every accessor must return its built-in English
// default exactly, character for character.
TEST(LocEnglish, EveryAccessorReturnsItsExactText)
{
    for (const Entry& e : kEntries) {
        // Labels any failure with the key, since the loop covers dozens of rows and the assertion
        // line alone would not say which one failed.
        SCOPED_TRACE(e.name);
        // The first result is kept so that the second call is compared with what the accessor
        // actually returned, and not only with the table.
        const QString text = e.accessor();
        EXPECT_EQ(text, QString::fromUtf8(e.english));
        // A second call asks again and still gets the same text.
        EXPECT_EQ(e.accessor(), text);
    }
}

// Kept outside kEntries. The first of these two texts carries the <0> and <1> placeholders, which
// must come back unfilled.
TEST(LocEnglish, DirectDownloadFailuresTellWhatCame)
{
    const Entry entries[] = {
        {"downloadincomplete", &loc::downloadincomplete,
         "The download of Hearthvale was cut short: <0> of <1> bytes arrived. Please try again."},
        {"downloadnotarchive", &loc::downloadnotarchive,
         "The download of Hearthvale gave no zip archive. Please try again."},
    };
    // Here the key name is streamed into the failure message, in place of a SCOPED_TRACE.
    for (const Entry& e : entries)
        EXPECT_EQ(e.accessor(), QString::fromUtf8(e.english)) << e.name;
}

// Checks the ends of texts directly. A trimmed trailing blank shows up plainly here, where the
// table comparison would show only a long diff.
TEST(LocEnglish, TrailingBlanksAndPunctuationAreKept)
{
    EXPECT_TRUE(loc::foundvalidforge().endsWith(QLatin1String(": ")));
    EXPECT_TRUE(loc::minecraftfolderfound().endsWith(QLatin1String("at ")));
    EXPECT_TRUE(loc::metainfdeleted().endsWith(QLatin1String("minecraft.jar")));
    // The opposite case: credits must not gain a trailing blank.
    EXPECT_FALSE(loc::credits().endsWith(QLatin1Char(' ')));
}

// The rows are separated by carriage returns (13), never line feeds. The length works out as
// "Don't change" 12 + "English" 7 + "French" 6 + 2 separators = 27.
TEST(LocEnglish, LanguagesIsThreeRowsJoinedByCarriageReturns)
{
    const QString text = loc::languages();
    EXPECT_EQ(text.size(), 27);
    EXPECT_EQ(text.count(QChar(13)), 2);
    EXPECT_FALSE(text.endsWith(QChar(13)));
    // A line feed would change how callers that split on 13 see the rows, so its absence is
    // checked on its own.
    EXPECT_FALSE(text.contains(QChar(10)));
    EXPECT_EQ(text.split(QChar(13)),
              (QStringList{QStringLiteral("Don't change"), QStringLiteral("English"),
                           QStringLiteral("French")}));
}

// With no catalogue loaded, lang is the English code. LocTranslated shows it switching to "fr"
// once the catalogue is installed.
TEST(LocEnglish, LangIsEn)
{
    EXPECT_EQ(loc::lang(), QStringLiteral("en"));
}

// The accessors return placeholders unreplaced. In olderversionconfirm each placeholder appears
// exactly once, and <0> comes before <1>.
TEST(LocEnglish, PlaceholdersAreLeftInPlace)
{
    const QString confirm = loc::olderversionconfirm();
    EXPECT_EQ(confirm.count(QLatin1String("<0>")), 1);
    EXPECT_EQ(confirm.count(QLatin1String("<1>")), 1);
    EXPECT_LT(confirm.indexOf(QLatin1String("<0>")), confirm.indexOf(QLatin1String("<1>")));
    // These three texts use only <0>, so only its presence is checked.
    for (const QString& text : {loc::erroraddingfile(), loc::errorfolderextraction(),
                                loc::folderextractioncomplete()})
        EXPECT_TRUE(text.contains(QLatin1String("<0>"))) << text.toStdString();
}

// Restores the built-in site setting however a test ends.
class LocSite : public ::testing::Test {
protected:
    // TearDown runs even after a failed assertion, so a site URL set by one test never reaches the
    // next.
    void TearDown() override { settings::setSiteurl(QString()); }
};

TEST_F(LocSite, InfoLoadedNamesTheBuiltInHost)
{
    // Set here too, so the test holds even when it runs alone or first.
    settings::setSiteurl(QString());
    // The expected text is a fixed prefix followed by only the host that QUrl parses out of
    // HEARTHVALE_SITEURL. Scheme, port and path are left out.
    EXPECT_EQ(loc::hearthvaleinfoloaded(),
              QStringLiteral("Loaded informations on the latest Hearthvale version from ")
                  + QUrl(QStringLiteral(HEARTHVALE_SITEURL)).host());
}

TEST_F(LocSite, InfoLoadedFollowsTheSiteSetting)
{
    const struct {
        const char* siteurl;
        const char* host;
    } cases[] = {
        {"http://127.0.0.1:8123", "127.0.0.1"},
        {"https://files.example.org", "files.example.org"},
        {"http://localhost:9", "localhost"},
    };
    // The setting changes on every pass, so this also shows that hearthvaleinfoloaded reads the
    // current setting on each call.
    for (const auto& c : cases) {
        settings::setSiteurl(QString::fromUtf8(c.siteurl));
        EXPECT_EQ(loc::hearthvaleinfoloaded(),
                  QStringLiteral("Loaded informations on the latest Hearthvale version from ")
                      + QString::fromUtf8(c.host))
            << c.siteurl;
    }
}

// Installs the small French catalogue compiled from loc_fr.ts for one test, and always removes it.
class LocTranslated : public ::testing::Test {
protected:
    // When HEARTHVALE_TEST_LOC_QM was not defined at build time, every test in this suite is
    // skipped rather than failed.
    void SetUp() override
    {
#ifndef HEARTHVALE_TEST_LOC_QM
        GTEST_SKIP() << "lrelease was not found when building; no compiled catalogue to load";
#else
        // An ASSERT in SetUp stops the test before its body runs, so a catalogue that fails to
        // load is reported as that, not as a list of wrong English results.
        ASSERT_TRUE(translator_.load(QStringLiteral(HEARTHVALE_TEST_LOC_QM)))
            << HEARTHVALE_TEST_LOC_QM;
        ASSERT_TRUE(QCoreApplication::installTranslator(&translator_));
        // Set only after installTranslator succeeds, so TearDown removes only a translator that
        // was actually installed.
        installed_ = true;
#endif
    }
    // Removes the catalogue so the next test starts in English. It also resets the site URL,
    // because TranslatedInfoLoadedIsReturnedAsGiven changes it.
    void TearDown() override
    {
        if (installed_)
            QCoreApplication::removeTranslator(&translator_);
        settings::setSiteurl(QString());
    }

    QTranslator translator_;
    // Tracks whether translator_ is installed right now. EveryCallAsksTheLookupAgain switches it
    // off and on by hand.
    bool installed_ = false;
};

// The translations must come through exactly as the catalogue holds them: the no-break space
// (U+00A0) before the colon, accented letters, the <0> and <1> placeholders, and the
// carriage-return separators of languages.
TEST_F(LocTranslated, TranslatedKeysFollowTheCatalogue)
{
    EXPECT_EQ(loc::install(), QStringLiteral("Installer"));
    EXPECT_EQ(loc::lang(), QStringLiteral("fr"));
    // Trailing blank and non-ASCII letters come through unchanged.
    EXPECT_EQ(loc::foundvalidforge(), QStringLiteral("Archive Forge valide trouv\u00e9e\u00a0: "));
    EXPECT_EQ(loc::olderversionconfirm(),
              QStringLiteral("Installer la version <0> \u00e0 la place de <1> ?"));
    EXPECT_EQ(loc::languages(),
              QStringLiteral("Ne pas changer\rAnglais\rFran\u00e7ais"));
}

// The site URL is set to a non-default host, yet the translated text comes back as given. No host
// is appended when a translation exists.
TEST_F(LocTranslated, TranslatedInfoLoadedIsReturnedAsGiven)
{
    settings::setSiteurl(QStringLiteral("http://127.0.0.1:8123"));
    EXPECT_EQ(loc::hearthvaleinfoloaded(),
              QStringLiteral("Informations charg\u00e9es depuis le serveur du projet"));
}

// Covers three ways a key stays untranslated. In each one the accessor must yield its built-in
// English text.
TEST_F(LocTranslated, UntranslatedKeysFallBackToEnglish)
{
    // Not in the catalogue at all.
    EXPECT_EQ(loc::download(), QStringLiteral("Download"));
    // Listed but not yet translated (empty translation).
    EXPECT_EQ(loc::credits(),
              QStringLiteral("Credits: Minecraft: Mojang, ModLoader: Tolbecka, Forge: Forge Team, "
                             "Hearthvale & Hearthvale installer: Varnhelm"));
    // Translated only in another context.
    EXPECT_EQ(loc::selectfile(), QStringLiteral("Select"));
}

// Shows that nothing is cached. Results switch at once when the translator is removed and return
// when it is reinstalled, and lang switches with them.
TEST_F(LocTranslated, EveryCallAsksTheLookupAgain)
{
    EXPECT_EQ(loc::install(), QStringLiteral("Installer"));
    QCoreApplication::removeTranslator(&translator_);
    // Kept in step with the real state, so TearDown neither removes the translator twice nor
    // leaves it installed if the reinstall assertion fails.
    installed_ = false;
    EXPECT_EQ(loc::install(), QStringLiteral("Install"));
    EXPECT_EQ(loc::lang(), QStringLiteral("en"));
    ASSERT_TRUE(QCoreApplication::installTranslator(&translator_));
    installed_ = true;
    EXPECT_EQ(loc::install(), QStringLiteral("Installer"));
}

} // namespace

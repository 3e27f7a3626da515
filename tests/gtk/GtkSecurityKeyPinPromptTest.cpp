// The PIN window a security key's ceremony opens on the desktop.
#include "platform/gtk/GtkSecurityKeyPinPrompt.hpp"

#include "GtkTestSupport.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrin {
namespace {

// Returns the visible toplevel titled `title`, or null. Each item's reference from the model is
// dropped at once, so the returned pointer depends on GTK's toplevel list keeping the window
// alive.
GtkWindow* findWindow(const char* title) {
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto* window = GTK_WINDOW(g_list_model_get_item(toplevels, i));
        g_object_unref(window);
        if (g_strcmp0(gtk_window_get_title(window), title) == 0 && gtk_widget_get_visible(GTK_WIDGET(window)))
            return window;
    }
    return nullptr;
}

/// Depth-first: the first widget under `root` of `type`, and the texts of every label on the way.
GtkWidget* find(GtkWidget* root, GType type, std::vector<std::string>* labels = nullptr, const char* text = nullptr) {
    // Labels are recorded on the way down, before the type test, so a matching label still records
    // its text.
    if (labels && GTK_IS_LABEL(root)) labels->push_back(gtk_label_get_text(GTK_LABEL(root)));
    // With `text` given, only a button whose label equals it can match.
    const bool textMatches = !text || (GTK_IS_BUTTON(root) && g_strcmp0(gtk_button_get_label(GTK_BUTTON(root)), text) == 0);
    if (G_TYPE_CHECK_INSTANCE_TYPE(root, type) && textMatches) return root;
    // Children are searched even after a match, so `labels` covers the whole subtree, while
    // `found` keeps the first depth-first match.
    GtkWidget* found = nullptr;
    for (GtkWidget* child = gtk_widget_get_first_child(root); child; child = gtk_widget_get_next_sibling(child))
        if (GtkWidget* w = find(child, type, labels, text); w && !found) found = w;
    return found;
}

class GtkSecurityKeyPinPromptTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::initGtk(); }

    /// Asks once; the answers land in `answers`.
    GtkWindow* ask(std::optional<int> retries) {
        // Each answer is appended, so a second answer to one question would show as an extra
        // entry.
        prompt.askPin(retries, [this](std::optional<std::string> pin) { answers.push_back(std::move(pin)); });
        GtkWindow* window = nullptr;
        // Polls for the prompt's window; it returns null if the window never appears, which
        // callers assert.
        test::iterateUntil([&] { return (window = findWindow("Security key PIN")) != nullptr; });
        return window;
    }

    gtk::GtkSecurityKeyPinPrompt prompt;
    std::vector<std::optional<std::string>> answers;
};

TEST_F(GtkSecurityKeyPinPromptTest, TypedPinAnswersOnceAndAnEmptyOneWaits) {
    // Seven retries show as the "7 tries left." label.
    GtkWindow* window = ask(7);
    ASSERT_TRUE(window);
    std::vector<std::string> labels;
    auto* entry = find(GTK_WIDGET(window), GTK_TYPE_PASSWORD_ENTRY, &labels);
    ASSERT_TRUE(entry);
    EXPECT_NE(std::find(labels.begin(), labels.end(), "Enter your security key's PIN"), labels.end());
    EXPECT_NE(std::find(labels.begin(), labels.end(), "7 tries left."), labels.end());

    // Enter on an empty entry is no answer.
    g_signal_emit_by_name(entry, "activate");
    test::drainMainContext();
    EXPECT_TRUE(answers.empty());

    gtk_editable_set_text(GTK_EDITABLE(entry), "1234");
    test::saveScreenshot(GTK_WIDGET(window), "security-key-pin");
    auto* proceed = find(GTK_WIDGET(window), GTK_TYPE_BUTTON, nullptr, "Continue");
    ASSERT_TRUE(proceed);
    g_signal_emit_by_name(proceed, "clicked");
    // Continue closes the window; the answer is checked after the close.
    test::iterateUntil([] { return findWindow("Security key PIN") == nullptr; });
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], "1234");
}

TEST_F(GtkSecurityKeyPinPromptTest, CancelOrClosingAnswersWithoutAPin) {
    for (const char* how : {"Cancel", "close"}) {
        SCOPED_TRACE(how);
        answers.clear();
        GtkWindow* window = ask(std::nullopt);
        ASSERT_TRUE(window);
        gtk_editable_set_text(GTK_EDITABLE(find(GTK_WIDGET(window), GTK_TYPE_PASSWORD_ENTRY)), "typed");
        // The window manager's close and the Cancel button are both tried, each with text typed
        // in.
        if (std::string(how) == "close") gtk_window_close(window);
        else g_signal_emit_by_name(find(GTK_WIDGET(window), GTK_TYPE_BUTTON, nullptr, "Cancel"), "clicked");
        test::iterateUntil([] { return findWindow("Security key PIN") == nullptr; });
        test::drainMainContext();
        ASSERT_EQ(answers.size(), 1u);
        // The typed text is dropped: the answer carries no PIN.
        EXPECT_FALSE(answers[0]);
    }
}

}  // namespace
}  // namespace tavrin

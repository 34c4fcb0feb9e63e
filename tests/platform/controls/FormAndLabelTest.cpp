#include "platform/application/Exception.h"
#include "platform/controls/TForm.h"
#include "platform/controls/TLabel.h"
#include "platform/gui/MessageDialog.h"

#include <QFontMetrics>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class FailingOnCreate : public TForm {
public:
    // Set only when DoCreate returns normally; an exception leaving DoCreate would end the
    // constructor first.
    bool afterCreate = false;

    FailingOnCreate()
    {
        // The handler has to be assigned before DoCreate, which runs it.
        OnCreate = [](QObject*) { throw Exception("Invalid index"); };
        DoCreate();
        afterCreate = true;
    }
};

} // namespace

TEST(Label, SizesItselfToItsCaptionWhateverGeometryItIsGiven)
{
    QWidget form;
    TLabel label(&form);
    label.SetCaption("Company");
    label.setGeometry(185, 46, 44, 13);  // the designed size, too small for some fonts

    EXPECT_EQ(label.pos(), QPoint(185, 46));
    EXPECT_GE(label.contentsRect().width(), label.fontMetrics().horizontalAdvance("Company"));
    EXPECT_GE(label.contentsRect().height(), label.fontMetrics().height());

    const int before = label.width();
    QFont larger = label.font();
    // Derived from the present height, so the new font is larger whatever the default is: a height
    // of 15 gives 30 pixels.
    larger.setPixelSize(label.fontMetrics().height() * 2);
    label.setFont(larger);
    EXPECT_GT(label.width(), before);
    EXPECT_GE(label.contentsRect().width(), label.fontMetrics().horizontalAdvance("Company"));
    EXPECT_EQ(label.pos(), QPoint(185, 46));
}

TEST(Label, WithoutAutoSizeKeepsItsGeometry)
{
    TLabel label("Country");
    label.SetAutoSize(false);
    label.setGeometry(185, 91, 10, 13);
    EXPECT_EQ(label.geometry(), QRect(185, 91, 10, 13));
}

TEST(Form, BoundsPlaceTheWindowAndActiveControlHasTheFocus)
{
    TForm form;
    form.SetCaption("Form1");
    auto* first = new QLineEdit(&form);
    auto* second = new QLineEdit(&form);
    second->move(0, 30);
    form.SetActiveControl(second);
    form.SetBounds(231, 135, 528, 355);
    form.show();
    // The focus is settled only once the window is active, so the checks below wait for that.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));

    EXPECT_EQ(form.windowTitle(), "Form1");
    EXPECT_EQ(form.frameGeometry().topLeft(), QPoint(231, 135));
    EXPECT_EQ(form.frameGeometry().size(), QSize(528, 355));
    EXPECT_TRUE(second->hasFocus());
    EXPECT_FALSE(first->hasFocus());
}

TEST(Form, AnErrorInOnCreateIsReportedAndTheFormIsStillCreated)
{
    MessageDialog::Reset();
    // Queued before the form is built, because the box comes up inside the constructor.
    MessageDialog::QueueAnswer(QMessageBox::Ok);
    FailingOnCreate form;

    EXPECT_TRUE(form.afterCreate);
    ASSERT_EQ(MessageDialog::Shown().size(), 1);
    EXPECT_EQ(MessageDialog::Shown()[0].text, "Invalid index.");
    MessageDialog::Reset();
}

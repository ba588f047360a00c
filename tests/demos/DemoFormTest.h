#pragma once
// The demo's form on the off-screen window back end, with the engine started once for the suite.
#include "GlFixture.h"
#include "OffscreenForms.h"

#include "demos/Unit2.h"
#include "lib/Vantrel.Engine.h"

namespace VantrelTest {

class TDemoFormTest : public TOffscreenFormsTest {
public:
    static void SetUpTestSuite() {
        RequireGlContext();
        // The engine stays started: the shared context cannot be made again after a shut-down.
        Vantrel::Initialize();
    }

protected:
    void TearDown() override {
        Form = nullptr;
        TOffscreenFormsTest::TearDown();
    }
    // The form as the program makes it: read, then OnCreate; the application's main form.
    Halvenscape::TForm2& Make() {
        FApp->CreateForm(Form);
        return *Form;
    }

    Halvenscape::TForm2* Form = nullptr;
};

} // namespace VantrelTest

#include "app/application.h"
#include "coorddialog/formeingabe.h"
#include "core/calibstate.h"
#include "mainwindow/form1.h"

int main(int argc, char** argv) {
    kk::TApplication::PrepareEnvironment();
    kk::TApplication app(argc, argv);
    // The one calibration state of the run, shared by both windows.
    kk::TCalibState state;
    kk::TForm1 form1(state);
    kk::TFormEingabe formEingabe(state, &form1);
    form1.SetEntryDialog(&formEingabe);
    form1.show();
    return app.exec();
}

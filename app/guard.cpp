#include "guard.h"

#include "busycursor.h"
#include "messagebox.h"

#include "db/error.h"
#include "db/serverwait.h"

void runGuarded(const std::function<void()> &handler)
{
    try {
        // Ends before the error box opens: the scope is left as the error unwinds.
        BusyCursor busy;
        handler();
    } catch (const db::Abandoned &) {
        // The window was closed while the handler waited for the server: it just ends.
    } catch (const db::Error &e) {
        MessageBox::error(e.message());
    } catch (const std::exception &e) {
        MessageBox::error(QString::fromUtf8(e.what()));
    }
}

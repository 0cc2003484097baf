#include "app/PageControl.h"

// The one symbol the page's module shows: the station finds the page's maker by it.
extern "C" Q_DECL_EXPORT PageFace* velmo_make_page(RadioUnit& unit, net::Station& station,
                                                   net::CommandQueue& queue) {
    return MakePage(unit, station, queue).release();
}

// The pixel-format chooser: rejects unusable formats, then keeps the closest to the request.
#include "engine/renderer/back/gl_window.h"
#include "engine/renderer/shared/render_services.h"
#include "engine/core/cvar.h"

// A survivor replaces the best when one rule fires, tested colour, depth, stencil in turn.
static bool GLW_IsBetter(const sys_pixel_format_t &best, const sys_pixel_format_t &candidate,
                         const sys_pixel_format_t &wanted)
{
    // Once the best format has exactly the wanted colour depth, this rule can no longer replace
    // it. With 24 wanted, a best of 32 gives way to a 24, but not the reverse.
    if (best.colorBits != wanted.colorBits &&
        (candidate.colorBits == wanted.colorBits || candidate.colorBits > best.colorBits))
        return true;
    // The rules are not weighed against each other: a candidate with the wanted depth wins here
    // even if its colour is further from the request.
    if (best.depthBits != wanted.depthBits &&
        (candidate.depthBits == wanted.depthBits || candidate.depthBits > best.depthBits))
        return true;
    // More stencil bits count as better only when some were asked for.
    if (best.stencilBits != wanted.stencilBits &&
        (candidate.stencilBits == wanted.stencilBits ||
         (candidate.stencilBits > best.stencilBits && wanted.stencilBits > 0)))
        return true;
    return false;
}

// Returns a position counted from 1, which leaves 0 free to mean that nothing was usable. On
// success the request is overwritten with the chosen format; on failure it is left as it was.
int GLW_ChoosePFD(sys_pixel_format_t *wanted, const sys_pixel_format_t *formats, int count)
{
    re_services.Printf(PRINT_ALL, "...GLW_ChoosePFD( %d, %d, %d )\n", wanted->colorBits, wanted->depthBits,
                       wanted->stencilBits);
    // Formats past the limit are ignored rather than treated as an error.
    if (count > GLW_MAX_PFDS)
    {
        re_services.Printf(PRINT_WARNING, "...numPFDs > MAX_PFDS (%d > %d)\n", count, GLW_MAX_PFDS);
        count = GLW_MAX_PFDS;
    }
    re_services.Printf(PRINT_ALL, "...%d PFDs found\n", count);
    bool allowSoftware = re_services.Cvar_Get("r_allowSoftwareGL", "0", CVAR_LATCH)->integer != 0;
    bool verbose = re_services.Cvar_Get("r_verbose", "0", CVAR_CHEAT)->integer != 0;
    int best = 0;
    for (int i = 1; i <= count; i++)
    {
        const sys_pixel_format_t &format = formats[i - 1];
        if ((format.flags & GLW_PFD_GENERIC_FORMAT) && !allowSoftware)
        {
            if (verbose)
                re_services.Printf(PRINT_ALL, "...PFD %d rejected, software acceleration\n", i);
            continue;
        }
        if (format.pixelType != GLW_PFD_TYPE_RGBA)
        {
            if (verbose)
                re_services.Printf(PRINT_ALL, "...PFD %d rejected, not RGBA\n", i);
            continue;
        }
        // Every wanted flag must be present and extra ones are allowed: for a request of 5, flags
        // of 7 pass and flags of 4 do not.
        if ((format.flags & wanted->flags) != wanted->flags)
        {
            if (verbose)
                re_services.Printf(PRINT_ALL, "...PFD %d rejected, improper flags (%x instead of %x)\n", i,
                                   format.flags, wanted->flags);
            continue;
        }
        // A fixed floor that applies whatever depth was requested.
        if (format.depthBits < 15)
            continue;
        // Fewer than 4 stencil bits rule a format out only if the request has stencil at all.
        if (format.stencilBits < 4 && wanted->stencilBits > 0)
            continue;
        // The first survivor is taken without comparison, which also keeps best - 1 from becoming
        // a negative index.
        if (!best || GLW_IsBetter(formats[best - 1], format, *wanted))
            best = i;
    }
    if (!best)
        return 0;
    const sys_pixel_format_t &chosen = formats[best - 1];
    if (chosen.flags & GLW_PFD_GENERIC_FORMAT)
        re_services.Printf(PRINT_ALL, "...using software emulation\n");
    else if (chosen.flags & GLW_PFD_GENERIC_ACCELERATED)
        re_services.Printf(PRINT_ALL, "...MCD acceleration found\n");
    else
        re_services.Printf(PRINT_ALL, "...hardware acceleration found\n");
    *wanted = chosen;
    return best;
}

/* Option scanning of quayrun's command line. */
#ifndef TARNW_CMDSERVICE_QRGETOPT_H
#define TARNW_CMDSERVICE_QRGETOPT_H

/* The value of the last option that takes one (the rest of its argument from
 * the value's first non-blank character); null for other options. */
extern char *GLIB_OptArg;

/* The next option character, '?' for ':', an unknown letter or a missing
 * value, or -1 at the end of the options. Options begin with '-' or '/'
 * after white space; several share one argument only when each has its own
 * lead and blanks separate them (letters behind one lead are not further
 * options: "-rm" is -r). A letter followed by ':' in options takes a value:
 * the rest of its argument after blanks, else the first non-blank text of
 * the following arguments; scanning goes on behind the value's first word.
 * "-" or "--" ends the options; an argument with neither lead ends them
 * unconsumed. */
int GLIB_GetOpt(int argc, char *const *argv, const char *options);

/* Starts a new scan at argv[1]. */
void GLIB_GetOptReset(void);

#endif

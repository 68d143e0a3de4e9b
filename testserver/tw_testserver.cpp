// The test server as a program (test code, never installed):
//   tw_testserver --port N --profile F --client-config <bundle>/oxtwl20.ini
// Listens on 127.0.0.1:N, prints one line once it listens and stops on
// SIGTERM or when its standard input closes.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "testserver/core/tscore.h"
#include "testserver/core/tsprofile.h"

int main(int argc, char **argv) {
  int port = -1;
  std::string profilePath, clientConfig;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--port") == 0) port = atoi(argv[i + 1]);
    else if (strcmp(argv[i], "--profile") == 0) profilePath = argv[i + 1];
    else if (strcmp(argv[i], "--client-config") == 0) clientConfig = argv[i + 1];
  }
  if (port < 0 || port > 65535 || argc % 2 == 0) {
    fprintf(stderr,
            "usage: tw_testserver --port N --profile F --client-config <bundle>/oxtwl20.ini\n");
    return 2;
  }
  twts::Profile profile;
  std::string error;
  if (!twts::loadProfile(profilePath, clientConfig, &profile, &error)) {
    fprintf(stderr, "tw_testserver: %s\n", error.c_str());
    return 2;
  }
  twts::TestServer server(profile);
  return srvtest::serveMain(port, server.handler(), [&server] { server.releaseDelays(); });
}

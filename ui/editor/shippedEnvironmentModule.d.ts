// environment.json of the build (see vite.config.ts): what the shipped Python
// interpreter offers scripts, as probed when the program was built.
declare module "dovex:environment" {
  const environment: unknown;
  export default environment;
}

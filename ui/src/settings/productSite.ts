// The product's web site, a deployment setting the build passes in (SORVANE_PRODUCT_SITE);
// the development server and the tests use the default.
export const PRODUCT_SITE: string = import.meta.env.VITE_PRODUCT_SITE || "https://sorvane.app";

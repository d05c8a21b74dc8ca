function varargout = thetastep(varargin)
% THETASTEP  Theta step of ADMM for a stack of precision matrices.
%
%   T = THETASTEP(A, S, w, rho)
%   [T, logdetT] = THETASTEP(A, S, w, rho)
%   [T, logdetT, Tinv] = THETASTEP(A, S, w, rho)
%
%   A and S are p-by-p-by-K real double arrays of the same shape (a single
%   p-by-p matrix is K = 1), w a vector of K weights and rho a scalar. For
%   each layer k, T(:, :, k) is the symmetric positive definite minimiser of
%
%     w(k)*(-log det T + trace(S_k*T)) + rho/2*||T - A_k||_F^2.
%
%   Closed form: with rho*A_k - w(k)*S_k = Q*diag(d)*Q' (LAPACK's
%   divide-and-conquer eigen-solver), T = Q*diag(t)*Q', where t_i is the
%   positive root of rho*t - w(k)/t = d_i:
%
%     t_i = (d_i + sqrt(d_i^2 + 4*rho*w(k))) / (2*rho)     for d_i >= 0,
%     t_i = 2*w(k) / (sqrt(d_i^2 + 4*rho*w(k)) - d_i)      for d_i < 0.
%
%   T is formed as G*G' with G = Q*diag(sqrt(t)), so every layer is exactly
%   symmetric. Only the lower triangle (with the diagonal) of each layer of
%   A and S is read; both are meant to be symmetric.
%
%   logdetT is the 1-by-K row of log det T(:, :, k) = sum(log(t)), and Tinv
%   the stack of inverses Q*diag(1/t)*Q', formed the same way and computed
%   only when asked for. No input changes.
%
%   Every entry of A and S must be finite, every w(k) positive and finite,
%   rho positive and finite. Bad calls raise an error with one of the
%   identifiers
%     thetastep:nargin             not exactly 4 inputs
%     thetastep:nargout            more than 3 outputs
%     thetastep:notRealFullDouble  A, S or w not a real, full double array
%     thetastep:notSquareStack     A or S not p-by-p-by-K
%     thetastep:shapeMismatch      S not of the shape of A
%     thetastep:tooLarge           p above 32766 (46340 in MATLAB), where the
%                                  eigen-solver's workspace outgrows LAPACK's
%                                  integers, or K above 2^31-1
%     thetastep:badWeights         w not a vector of K positive, finite values
%     thetastep:notRealScalar      rho not a real numeric scalar
%     thetastep:badRho             rho not positive and finite
%     thetastep:nonFinite          a NaN or Inf in A or S
%     thetastep:notRepresentable   rho*A - w*S, T or Tinv of a layer beyond
%                                  the range of doubles
%     thetastep:lapackFailed       the eigen-solver failed on a layer
%     thetastep:outOfMemory        the scratch memory or the result failed
%   and, from this help file when the module is not built,
%     thetastep:notBuilt           run build_plugins (or make test) first
%
%   See also LAYERPROX, SCREENING, BUILD_PLUGINS.

  error('thetastep:notBuilt', ...
        'thetastep is not built: run build_plugins (or make test) first.');
end

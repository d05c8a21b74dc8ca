% FUSED_PRECISION_ADMM  Jointly estimate K sparse precision matrices by ADMM.
%
%   [Z, INFO] = FUSED_PRECISION_ADMM(S, nk, lambda1, lambda2, OPTS)
%
%   Minimises over positive definite Theta_1..Theta_K
%
%     sum_k nk(k)*(-log det Theta_k + trace(S_k*Theta_k))
%       + lambda1 * sum_k sum_{i~=j} |Theta_k(i,j)|
%       + lambda2 * sum_{k<K} sum_{i~=j} |Theta_{k+1}(i,j) - Theta_k(i,j)|
%
%   S is p-by-p-by-K (the sample covariances), nk the 1-by-K sample counts.
%   The problem is split as Theta = Z: the Theta step has a closed form by
%   eigen-decomposition, the Z step is the fused-lasso proximal step that
%   LAYERPROX applies to every off-diagonal pair, then the scaled dual step.
%   Z, the returned estimate, holds exact zeros where the penalty removed an
%   entry.
%
%   OPTS (a struct, every field optional):
%     rho      initial penalty parameter         (default mean(nk))
%     tolAbs   absolute tolerance                (default 1e-7)
%     tolRel   relative tolerance                (default 1e-6)
%     maxIter  iteration limit                   (default 10000)
%     adaptEvery  iterations between updates of rho (default 20)
%     Z0       starting point                    (default diag(1./diag(S_k)))
%
%   INFO has the fields iterations, converged, primalResidual,
%   dualResidual, rho (final), Theta (the last Theta iterate) and history
%   (the objective at every Theta iterate, which is always feasible).
%
%   See also FUSED_PRECISION_SCREENED, LAYERPROX, LAYERED_OBJECTIVE.

function [Z, info] = fused_precision_admm(S, nk, lambda1, lambda2, opts)
  if nargin < 5, opts = struct(); end
  p = size(S, 1);
  K = size(S, 3);
  nk = reshape(nk, 1, K);
  rho = option(opts, 'rho', mean(nk));
  tolAbs = option(opts, 'tolAbs', 1e-7);
  tolRel = option(opts, 'tolRel', 1e-6);
  maxIter = option(opts, 'maxIter', 10000);
  adaptEvery = option(opts, 'adaptEvery', 20);

  Z = option(opts, 'Z0', []);
  if isempty(Z)
    % The solution for an infinite lambda1: diagonal, no edges.
    Z = zeros(p, p, K);
    for k = 1:K
      Z(:, :, k) = diag(1 ./ diag(S(:, :, k)));
    end
  end
  W = zeros(p, p, K);           % scaled dual variable
  Theta = Z;

  % Every off-diagonal pair once, zero-based; layerprox writes both
  % orientations and copies the (unpenalised) diagonal from its source.
  [rows, cols] = find(triu(true(p), 1));
  U = rows - 1;
  V = cols - 1;
  npairs = numel(U);
  offdiag = ~eye(p);

  history = zeros(1, maxIter);
  converged = false;
  r = Inf;
  s = Inf;
  it = 0;
  while it < maxIter
    it = it + 1;

    % Theta step: argmin nk*(-log det T + trace(S*T)) + rho/2*||T - (Z - W)||^2.
    % With rho*(Z - W) - nk*S = Q*diag(d)*Q', T = Q*diag(t)*Q' where t solves
    % rho*t - nk/t = d.
    value = 0;
    for k = 1:K
      A = rho * (Z(:, :, k) - W(:, :, k)) - nk(k) * S(:, :, k);
      [Q, D] = eig((A + A.') / 2);
      d = diag(D);
      root = sqrt(d .* d + 4 * rho * nk(k));
      t = zeros(size(d));
      pos = d >= 0;
      t(pos) = (d(pos) + root(pos)) / (2 * rho);
      t(~pos) = 2 * nk(k) ./ (root(~pos) - d(~pos));   % no cancellation for d < 0
      T = Q * diag(t) * Q.';
      T = (T + T.') / 2;
      Theta(:, :, k) = T;
      value = value + nk(k) * (-sum(log(t)) + sum(sum(S(:, :, k) .* T)));
    end
    value = value + penalty(Theta, offdiag, lambda1, lambda2);
    history(it) = value;

    % Z step: the penalty scaled by 1/rho, entry by entry over the layers.
    Zold = Z;
    Z = layerprox(Zold, Theta + W, U, V, lambda1 / rho, lambda2 / rho, npairs);

    W = W + Theta - Z;

    % Largest entries rather than sums of squares: the test then means the
    % same for a small block as for the whole problem, whose entries between
    % blocks settle at zero at once and would dilute a sum.
    r = max(abs(Theta(:) - Z(:)));
    s = rho * max(abs(Z(:) - Zold(:)));
    epsPrimal = tolAbs + tolRel * max(max(abs(Theta(:))), max(abs(Z(:))));
    epsDual = tolAbs + tolRel * rho * max(abs(W(:)));
    if r <= epsPrimal && s <= epsDual
      converged = true;
      break;
    end

    % Keep the two residuals within a factor 10 of each other; W is scaled
    % by 1/rho, so it is rescaled with rho. Changing rho at every step makes
    % the residuals swing back and forth, so it changes only now and then.
    if mod(it, adaptEvery) == 0
      if r > 10 * s
        rho = 2 * rho;
        W = W / 2;
      elseif s > 10 * r
        rho = rho / 2;
        W = 2 * W;
      end
    end
  end

  info = struct('iterations', it, 'converged', converged, ...
                'primalResidual', r, 'dualResidual', s, 'rho', rho, ...
                'Theta', Theta, 'history', history(1:it));
end

function v = penalty(Theta, offdiag, lambda1, lambda2)
  K = size(Theta, 3);
  v = 0;
  for k = 1:K
    Tk = Theta(:, :, k);
    v = v + lambda1 * sum(abs(Tk(offdiag)));
    if k < K
      Tn = Theta(:, :, k + 1);
      v = v + lambda2 * sum(abs(Tn(offdiag) - Tk(offdiag)));
    end
  end
end

function v = option(opts, name, default)
  if isfield(opts, name) && ~isempty(opts.(name))
    v = opts.(name);
  else
    v = default;
  end
end

function v = kkt_violation(Theta, S, w, lambda1, lambda2, penalty)
% KKT_VIOLATION  How far a stack is from the optimality conditions of its penalty.
%
%   V = KKT_VIOLATION(Theta, S, w, lambda1, lambda2) for the chain,
%   V = KKT_VIOLATION(..., PENALTY) for PENALTY.fusion 'chain', 'all' or
%   'group', with the multipliers PENALTY.weights (C, p-by-p or p-by-p-by-K,
%   [] for ones; Inf holds an entry at zero) and PENALTY.penalizeDiagonal,
%   the objective of FUSED_PRECISION's help, written here from the
%   subdifferentials alone, without the solver's code.
%
%   With the gradient G_k = w_k*(S_k - inv(Theta_k)), g = G(i,j,:) and l1_k =
%   lambda1*C(i,j,k), an off-diagonal layer vector x = Theta(i,j,:) is
%   optimal when -g lies in the subdifferential of its penalty:
%     'chain': there are s_k in the subdifferential of l1_k*|x_k| and u_k in
%              that of lambda2*|x_{k+1} - x_k| (u_0 = u_K = 0) with
%              g_k + s_k + u_{k-1} - u_k = 0; the feasible u_k form an
%              interval, followed from k = 1 to K, and the miss is the
%              largest gap met. Ties and zeros count only when exact.
%     'group': x = 0: ||max(|g| - l1, 0)|| <= lambda2; else for x_k ~= 0
%              g_k + l1_k*sign(x_k) + lambda2*x_k/||x|| = 0, and |g_k| <= l1_k
%              where x_k = 0.
%     'all':   group the layers by value; with e_k = -g_k - lambda2*(layers
%              below x_k - layers above), each group H of value v needs an
%              antisymmetric flow within H of capacity lambda2 carrying e_k
%              - l1_k*sign(v) out of layer k (v ~= 0): the sum over H zero
%              and, for every subset R of H, the sum over R at most
%              lambda2*|R|*(|H|-|R|) (checked by the largest members of
%              each size); for v = 0 the same with l1_k of slack per layer.
%   For 'all' and 'group', values of a pair within 1e-9 of its scale,
%   max_k sqrt(Theta_k(i,i)*Theta_k(j,j)), count as equal (and as zero). A held entry (C = Inf) must be exactly zero.
%   The diagonal: G_k(i,i) = 0, or with penalizeDiagonal G_k(i,i) = -l1_k.
%   V is the largest miss divided by max_k w_k*max|S_k|.
if nargin < 6 || isempty(penalty)
  penalty = struct();
end
fusion = field_or(penalty, 'fusion', 'chain');
C = field_or(penalty, 'weights', []);
diagonal = field_or(penalty, 'penalizeDiagonal', false);
[p, ~, K] = size(Theta);
if isempty(C)
  C = ones(p, p, K);
end
C = bsxfun(@times, C, ones(1, 1, K));
G = zeros(p, p, K);
scale = 0;
for k = 1:K
  G(:, :, k) = w(k) * (S(:, :, k) - inv(Theta(:, :, k)));
  scale = max(scale, w(k) * max(max(abs(S(:, :, k)))));
end
% Each pair's own scale: |Theta_k(i,j)| < sqrt(Theta_k(i,i)*Theta_k(j,j)), so
% variables of other units do not make each other's entries look like zeros.
diagonals = zeros(p, K);
for k = 1:K
  diagonals(:, k) = diag(Theta(:, :, k));
end
worst = 0;
for i = 1:p
  for k = 1:K
    target = 0;
    if diagonal
      target = -lambda1 * C(i, i, k);
    end
    worst = max(worst, abs(G(i, i, k) - target));
  end
  for j = i + 1:p
    tie = 0;
    if ~strcmp(fusion, 'chain')
      tie = 1e-9 * max(sqrt(diagonals(i, :) .* diagonals(j, :)));
    end
    x = reshape(Theta(i, j, :), 1, K);
    g = reshape(G(i, j, :), 1, K);
    c = reshape(C(i, j, :), 1, K);
    l1 = lambda1 * c;
    l1(c == 0) = 0;
    l1(isinf(c)) = Inf;
    x(abs(x) <= tie) = 0;
    held = isinf(l1);
    if any(x(held) ~= 0)
      worst = Inf;
    end
    switch fusion
      case 'chain'
        worst = max(worst, chain_miss(x, g, l1, lambda2));
      case 'group'
        worst = max(worst, group_miss(x(~held), g(~held), l1(~held), lambda2));
      case 'all'
        worst = max(worst, all_miss(x, g, l1, lambda2, tie));
    end
  end
end
v = worst / scale;
end

function value = field_or(s, name, default)
  value = default;
  if isfield(s, name)
    value = s.(name);
  end
end

function m = chain_miss(x, g, l1, lambda2)
  K = numel(x);
  m = 0;
  lo = 0;
  hi = 0;
  for k = 1:K
    if x(k) == 0
      s = [-1, 1];
    else
      s = sign(x(k)) * [1, 1];
    end
    lo = lo + g(k) + l1(k) * s(1);
    hi = hi + g(k) + l1(k) * s(2);
    if k < K
      if x(k + 1) == x(k)
        c = lambda2 * [-1, 1];
      else
        c = lambda2 * sign(x(k + 1) - x(k)) * [1, 1];
      end
    else
      c = [0, 0];
    end
    gap = max([0, c(1) - hi, lo - c(2)]);
    m = max(m, gap);
    if gap > 0
      % Carry on from the nearest feasible point.
      if c(1) > hi
        lo = c(1); hi = c(1);
      else
        lo = c(2); hi = c(2);
      end
    else
      lo = max(lo, c(1));
      hi = min(hi, c(2));
    end
  end
end

function m = group_miss(x, g, l1, lambda2)
  n = norm(x);
  if n == 0
    m = max(0, norm(max(abs(g) - l1, 0)) - lambda2);
    return;
  end
  m = 0;
  for k = 1:numel(x)
    if x(k) ~= 0
      m = max(m, abs(g(k) + l1(k) * sign(x(k)) + lambda2 * x(k) / n));
    else
      m = max(m, abs(g(k)) - l1(k));
    end
  end
end

function m = all_miss(x, g, l1, lambda2, tie)
  K = numel(x);
  m = 0;
  below = zeros(1, K);
  above = zeros(1, K);
  for k = 1:K
    below(k) = sum(x < x(k) - tie);
    above(k) = sum(x > x(k) + tie);
  end
  e = -g - lambda2 * (below - above);
  done = false(1, K);
  for k = 1:K
    if done(k)
      continue;
    end
    H = abs(x - x(k)) <= tie;
    done = done | H;
    n = sum(H);
    if x(k) ~= 0
      d = e(H) - l1(H) * sign(x(k));
      m = max(m, abs(sum(d)));
      for side = [1 -1]
        s = cumsum(sort(side * d, 'descend'));
        r = 1:n;
        m = max(m, max(s - lambda2 * r .* (n - r)));
      end
    else
      % Held layers (l1 = Inf) never bind.
      for side = [1 -1]
        dd = side * e(H) - l1(H);
        s = cumsum(sort(dd, 'descend'));
        r = 1:n;
        m = max(m, max([0, s - lambda2 * r .* (n - r)]));
      end
    end
  end
end

function varargout = fusionbound(varargin)
% FUSIONBOUND  Where lambda2 fuses: the solver's fusion bound, and the threshold of every pair.
%
%   b = FUSIONBOUND('bound', d, w, lambda1, PENALTY)
%   T = FUSIONBOUND('pairs', G, C, lambda1, PENALTY)
%   KINDS = FUSIONBOUND('kinds')
%
%   For the objective of PROXNEWTON and FUSED_PRECISION,
%     sum_k w(k)*(-log det Theta_k + trace(S_k*Theta_k))
%       + sum_k sum_{i~=j} l1_k(i,j)*|Theta_k(i,j)| + lambda2 * sum_{i~=j} fusion(Theta(i,j,:))
%       (+ sum_k sum_i l1_k(i,i)*Theta_k(i,i) with penalizeDiagonal),
%   l1_k(i,j) = lambda1*c_k(i,j), the limit lambda2 = Inf holds every
%   off-diagonal layer vector constant ('chain' and 'all') or zero
%   ('group'), each layer's diagonal free.
%
%   'bound': b is a lambda2 at and above which every minimiser is that
%   limit, so that PROXNEWTON solves at min(lambda2, b) and reports it as
%   info.lambda2. d is the p-by-K matrix of variances, d(i, k) = S_k(i,i)
%   (positive, finite), w the K layer weights. At the limit the diagonal
%   makes w(k)*inv(Theta_k)(i,i) = w(k)*d(i,k) + l1_k(i,i), so every
%   gradient entry |G_k(i,j)| is at most
%     gamma_k = w(k)*max(d(:,k)) + max(w(k)*d(:,k) + l1_k(i,i))
%   (l1_k(i,i) = 0 without penalizeDiagonal; 'group': gamma_k =
%   w(k)*max(d(:,k)), the layers being diagonal there), and
%     'chain', 'all':  b = sum(gamma)   (0 for K = 1: no fusion term)
%     'group':         b = norm(gamma)
%   For the chain without penalizeDiagonal that is 2*sum(w.*max(d)), the
%   bound PROXNEWTON always used, to the bit.
%
%   'pairs': T(i,j) is the fusion threshold of pair (i,j) at a point whose
%   off-diagonal layer vectors are constant, C(i,j) in every layer (the
%   limit above; C = 0 where it is zero): the smallest lambda2 at which that
%   point stays optimal for the pair, 0 where lambda1 alone keeps it, Inf
%   where no lambda2 does. G is the p-by-p-by-K stack of gradients of the
%   smooth part there, G_k = w(k)*(S_k - inv(Theta_k)), C a p-by-p matrix
%   (its diagonal is not read); both finite. With g = G(i,j,:) and l1 the
%   pair's weights (a layer with l1_k = Inf is held at zero):
%     'chain', C ~= 0:  max over m < K of |r_1 + ... + r_m|, r the centred
%                       -(g + l1*sign(C(i,j)))
%     'chain', C = 0:   max over runs s..e of free layers with a neighbour
%                       outside them of (|g_s + ... + g_e| - (l1_s + ... +
%                       l1_e)) / (the number of such neighbours)
%     'all':            the same over sets R of layers, with |R|*(K-|R|)
%                       in place of the neighbours
%     'group', C = 0:   norm(max(abs(g) - l1, 0))
%   and Inf where C ~= 0 with a held layer, or for 'group'. The conditions
%   no lambda2 enters, which make the point optimal for the fully fused
%   problem itself (the sum of r is zero; |g_1 + ... + g_K| <= l1_1 + ...
%   + l1_K at C = 0), are taken to hold. Only the lower triangles (i > j) are
%   read; T is symmetric with a zero diagonal. The largest T over every
%   pair of every block, with DATASCREEN's 'lambda2max' for the pairs
%   between blocks, is the smallest lambda2 at which the limit is the
%   minimiser.
%
%   PENALTY is a scalar struct with the optional fields
%     fusion            'chain' (default), 'all' or 'group'
%     penalizeDiagonal  false (default) or true
%     weights           [] (all 1), or p-by-p or p-by-p-by-K multipliers
%                       c >= 0 of lambda1 (Inf allowed off the diagonal)
%   as PROXNEWTON takes it. lambda1 is a non-negative scalar (Inf is
%   allowed).
%
%   'kinds': the fusion kinds the core knows, a 1-by-n struct with the
%   fields name ('chain', 'all', 'group', the values of FUSED_PRECISION's
%   'Fusion'), limit ('constant' where lambda2 = Inf ties the layers to one
%   value, 'zero' where it removes the pair from every layer: then lambda2 >
%   0 alone bounds each pair, and what the layers share is which edges exist,
%   not their values) and ordered (true where the fusion ties each layer to
%   its neighbours, so that changes are read from one layer to the next). The
%   toolbox reads the kinds from here rather than restating them.
%
%   Bad calls raise an error with one of the identifiers
%     fusionbound:nargin             not 5 inputs ('kinds': not 1)
%     fusionbound:nargout            more than 1 output
%     fusionbound:badMode            the first input not 'bound', 'pairs' or 'kinds'
%     fusionbound:notRealFullDouble  d, w, G or C not a real, full double array
%     fusionbound:badVariances       d not a p-by-K matrix of positive, finite values
%     fusionbound:notSquareStack     G not p-by-p-by-K, or C not p-by-p
%     fusionbound:shapeMismatch      C not one layer of G's size
%     fusionbound:tooLarge           p*p (or p*K) not below 2^31
%     fusionbound:badWeights         w not K positive, finite weights
%     fusionbound:notRealScalar      lambda1 not a real scalar
%     fusionbound:badWeight          lambda1 negative or NaN
%     fusionbound:badPenalty         PENALTY not a struct of the fields above
%     fusionbound:nonFinite          a NaN or Inf in G or C
%     fusionbound:outOfMemory        the result could not be allocated
%   and, from this help file when the module is not built,
%     fusionbound:notBuilt           run build_plugins (or make test) first
%
%   Example: the solver's bound of a fit with the diagonal penalised
%     pen = struct('fusion', 'all', 'penalizeDiagonal', true, 'weights', []);
%     d = reshape(S(repmat(logical(eye(p)), [1 1 K])), p, K);
%     b = fusionbound('bound', d, w, lambda1, pen);
%
%   See also PROXNEWTON, DATASCREEN, PENALTYSCREEN, FUSED_PRECISION.

  error('fusionbound:notBuilt', ...
        'fusionbound is not built: run build_plugins (or make test) first.');
end
